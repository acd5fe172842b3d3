#include "swaysession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program that cannot be started counts as failed too, since waitForFinished() is then false.
// After a timeout the destructor of p kills what still runs.
bool run(const QString& program, const QStringList& arguments, int timeoutMs = 20000) {
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

} // namespace

SwaySession::~SwaySession() {
    stop();
}

bool SwaySession::ensureUser(QString* error) {
    const QString name = QString::fromLatin1(user);
    // Tests running side by side may create the user at the same time: one of them wins.
    if (!getpwnam(user) &&
        !run(QStringLiteral("useradd"), {QStringLiteral("-m"), QStringLiteral("-s"),
                                         QStringLiteral("/usr/sbin/nologin"), name}) &&
        !getpwnam(user)) {
        *error = QStringLiteral("useradd %1 failed").arg(name);
        return false;
    }
    return true;
}

bool SwaySession::start(const QByteArray& config, QString* error) {
    const QString name = QString::fromLatin1(user);
    if (!ensureUser(error))
        return false;
    const passwd* pw = getpwnam(user);
    if (!pw || !runtimeDir_.isValid()) {
        *error = QStringLiteral("no runtime directory");
        return false;
    }
    const QByteArray dir = QFile::encodeName(runtimeDir_.path());
    if (chown(dir.constData(), pw->pw_uid, pw->pw_gid) != 0 || chmod(dir.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot hand the runtime directory to %1").arg(name);
        return false;
    }
    // Sockets a killed sway of an earlier start left behind would be taken for the new one's.
    QDir leftovers(runtimeDir_.path());
    for (const QString& entry :
         leftovers.entryList({QStringLiteral("wayland-*"), QStringLiteral("sway-ipc.*")},
                             QDir::System | QDir::Files))
        leftovers.remove(entry);
    const QString configPath = runtimeDir_.filePath(QStringLiteral("sway.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        *error = QStringLiteral("cannot write the sway configuration");
        return false;
    }
    file.close();
    if (chown(QFile::encodeName(configPath).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        *error = QStringLiteral("cannot hand the sway configuration to %1").arg(name);
        return false;
    }

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->start(
        QStringLiteral("runuser"),
        {QStringLiteral("-u"), name, QStringLiteral("--"), QStringLiteral("env"),
         QStringLiteral("-i"), QStringLiteral("HOME=") + QString::fromLocal8Bit(pw->pw_dir),
         QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir_.path(),
         QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
         QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("sway"), QStringLiteral("-c"),
         configPath});
    if (!process_->waitForStarted(5000)) {
        *error = QStringLiteral("runuser did not start: ") + process_->errorString();
        return false;
    }
    // Sway names its IPC socket after its own process id: that is the process to end.
    QDeadlineTimer deadline(10000);
    QDir runtime(runtimeDir_.path());
    while (!deadline.hasExpired() && process_->state() == QProcess::Running) {
        const QStringList ipc =
            runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        const bool wayland = runtime.exists(QStringLiteral("wayland-1"));
        if (!ipc.isEmpty() && wayland) {
            ipcSocket_ = runtime.filePath(ipc.first());
            waylandSocket_ = runtime.filePath(QStringLiteral("wayland-1"));
            swayPid_ = ipc.first().section(QLatin1Char('.'), 2, 2).toLongLong();
            // The IPC answers once sway's start-up is done.
            if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_version")}))
                return true;
        }
        QTest::qWait(20);
    }
    *error = QStringLiteral("sway did not come up within 10 s");
    stop();
    return false;
}

bool SwaySession::running() const {
    return process_ && process_->state() == QProcess::Running;
}

void SwaySession::stop() {
    if (!process_)
        return;
    // Zero means no socket was found yet; kill() with 0 would signal the test's own process group.
    if (swayPid_ > 0)
        ::kill(static_cast<pid_t>(swayPid_), SIGTERM);
    else
        process_->terminate();
    if (!process_->waitForFinished(5000)) {
        if (swayPid_ > 0)
            ::kill(static_cast<pid_t>(swayPid_), SIGKILL);
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
    swayPid_ = 0;
}

QProcessEnvironment SwaySession::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
    // An absolute path, which libwayland uses without consulting XDG_RUNTIME_DIR.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket_);
    env.insert(QStringLiteral("SWAYSOCK"), ipcSocket_);
    return env;
}

// Success without output gives an empty array, not nullopt. Naming the socket with -s keeps the
// command from reaching another sway.
std::optional<QByteArray> SwaySession::swaymsg(const QStringList& arguments) const {
    QProcess p;
    p.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), ipcSocket_} + arguments);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}
