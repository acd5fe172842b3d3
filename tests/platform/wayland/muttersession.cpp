#include "muttersession.h"

#include "swaysession.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString remoteDesktop = u"org.gnome.Mutter.RemoteDesktop"_s;

// Any user may connect: mutter runs as the throwaway user, the test as root.
QByteArray busConfig(const QString& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path=" +
           QFile::encodeName(socket) +
           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

void end(std::unique_ptr<QProcess>& process, qint64 pid) {
    if (!process)
        return;
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    else
        process->terminate();
    if (!process->waitForFinished(5000)) {
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

} // namespace

MutterSession::~MutterSession() {
    stop();
}

QString MutterSession::busAddress() const {
    return u"unix:path="_s + dir_.filePath(u"bus"_s);
}

QDBusConnection MutterSession::bus(const QString& name) const {
    return QDBusConnection::connectToBus(busAddress(), name);
}

bool MutterSession::startPipeWire(QString* error) {
    const QString runtime = dir_.filePath(u"runtime"_s);
    const QString pidFile = runtime + u"/pipewire.pid"_s;
    QFile::remove(pidFile);
    pipeWire_ = std::make_unique<QProcess>();
    pipeWire_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pipeWire_->setStandardOutputFile(QProcess::nullDevice());
    pipeWire_->start(u"runuser"_s,
                     {u"-u"_s, QString::fromLatin1(SwaySession::user), u"--"_s, u"env"_s, u"-i"_s,
                      u"HOME=/tmp"_s, u"XDG_RUNTIME_DIR="_s + runtime,
                      u"DBUS_SESSION_BUS_ADDRESS="_s + busAddress(), u"sh"_s, u"-c"_s,
                      u"echo $$ > \"$1\"; exec pipewire"_s, u"sh"_s, pidFile});
    if (!pipeWire_->waitForStarted(5000)) {
        *error = u"runuser did not start pipewire"_s;
        return false;
    }
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && pipeWire_->state() == QProcess::Running) {
        QFile pid(pidFile);
        if (!pipeWirePid_ && pid.open(QIODevice::ReadOnly))
            pipeWirePid_ = pid.readAll().trimmed().toLongLong();
        if (pipeWirePid_ && QFile::exists(runtime + u"/pipewire-0"_s))
            return true;
        QTest::qWait(10);
    }
    *error = u"pipewire did not come up within 5 s"_s;
    return false;
}

void MutterSession::stopPipeWire() {
    end(pipeWire_, pipeWirePid_);
    pipeWirePid_ = 0;
    // A socket left behind would be taken for the next one's.
    const QString runtime = dir_.filePath(u"runtime"_s);
    QFile::remove(runtime + u"/pipewire-0"_s);
    QFile::remove(runtime + u"/pipewire-0.lock"_s);
}

void MutterSession::stopMutter() {
    end(mutter_, mutterPid_);
    mutterPid_ = 0;
}

bool MutterSession::start(QString* error, const QStringList& monitors, bool withPipeWire) {
    // The same throwaway user as sway's.
    if (!SwaySession::ensureUser(error))
        return false;
    const passwd* pw = getpwnam(SwaySession::user);
    if (!pw || !dir_.isValid()) {
        *error = u"no user or runtime directory for mutter"_s;
        return false;
    }
    const QString runtime = dir_.filePath(u"runtime"_s);
    const QByteArray runtimeName = QFile::encodeName(runtime);
    const QByteArray dirName = QFile::encodeName(dir_.path());
    // The bus socket sits beside the runtime folder, where both users reach it.
    if (chmod(dirName.constData(), 0755) != 0 || mkdir(runtimeName.constData(), 0700) != 0 ||
        chown(runtimeName.constData(), pw->pw_uid, pw->pw_gid) != 0) {
        *error = u"cannot prepare the runtime directory"_s;
        return false;
    }
    const QString socket = dir_.filePath(u"bus"_s);
    QFile config(dir_.filePath(u"bus.conf"_s));
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(socket)) < 0) {
        *error = u"cannot write the bus configuration"_s;
        return false;
    }
    config.close();
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_->start(u"dbus-daemon"_s,
                {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
    if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(5000)) {
        *error = u"dbus-daemon did not start"_s;
        return false;
    }
    const QString address = u"unix:path="_s + socket;
    busName_ = u"tw-mutter-"_s + QString::number(reinterpret_cast<quintptr>(this));
    QDBusConnection bus = QDBusConnection::connectToBus(address, busName_);
    if (!bus.isConnected()) {
        *error = u"cannot reach the test bus"_s;
        return false;
    }

    if (withPipeWire && !startPipeWire(error))
        return false;
    QString command = u"echo $$ > \"$1\"; exec mutter --headless --wayland --no-x11"_s;
    for (const QString& monitor : monitors.isEmpty() ? QStringList{u"1280x800"_s} : monitors)
        command += u" --virtual-monitor "_s + monitor;
    command += u" --wayland-display wayland-1"_s;
    const QString pidFile = runtime + u"/pid"_s;
    mutter_ = std::make_unique<QProcess>();
    mutter_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mutter_->setStandardOutputFile(QProcess::nullDevice());
    // Through sh, which writes its own pid and becomes mutter: that is the process to end.
    mutter_->start(u"runuser"_s,
                   {u"-u"_s, QString::fromLatin1(SwaySession::user), u"--"_s, u"env"_s, u"-i"_s,
                    u"HOME=/tmp"_s, u"XDG_RUNTIME_DIR="_s + runtime,
                    u"DBUS_SESSION_BUS_ADDRESS="_s + address, u"sh"_s, u"-c"_s, command, u"sh"_s,
                    pidFile});
    if (!mutter_->waitForStarted(5000)) {
        *error = u"runuser did not start mutter"_s;
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && mutter_->state() == QProcess::Running) {
        QFile pid(pidFile);
        if (!mutterPid_ && pid.open(QIODevice::ReadOnly))
            mutterPid_ = pid.readAll().trimmed().toLongLong();
        if (QFile::exists(waylandSocket()) &&
            bus.interface()->isServiceRegistered(remoteDesktop).value())
            return true;
        QTest::qWait(20);
    }
    *error = u"mutter did not come up within 15 s"_s;
    stop();
    return false;
}

void MutterSession::stop() {
    input_.reset();
    stopMutter();
    stopPipeWire();
    if (!busName_.isEmpty())
        QDBusConnection::disconnectFromBus(busName_);
    busName_.clear();
    end(bus_, 0);
}

QString MutterSession::waylandSocket() const {
    return dir_.filePath(u"runtime/wayland-1"_s);
}

QProcessEnvironment MutterSession::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, dir_.filePath(u"runtime"_s));
    env.insert(u"WAYLAND_DISPLAY"_s, waylandSocket());
    return env;
}

bool MutterSession::startInput(QString* error) {
    input_ = std::make_unique<MutterInput>(QDBusConnection(busName_));
    return input_->start(error);
}

bool MutterSession::makeDevices() {
    return input_ && input_->makeDevices();
}

bool MutterSession::key(quint32 evdev, bool pressed) {
    return input_ && input_->key(evdev, pressed);
}

bool MutterSession::button(qint32 evdev, bool pressed) {
    return input_ && input_->button(evdev, pressed);
}

bool MutterSession::motion(double dx, double dy) {
    return input_ && input_->motion(dx, dy);
}

bool MutterSession::wheel(quint32 axis, qint32 steps) {
    return input_ && input_->wheel(axis, steps);
}

bool MutterSession::post(const QString& command) {
    return input_ && input_->post(command);
}
