#include "e2ehost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <csignal>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/extensions/XTest.h>

#include <cstring>

namespace tw::e2e {

namespace {

// The program's name on the bus; keyringPeerRecord uses the same string as the keyring's service
// attribute.
const QString service = QStringLiteral("org.twinhollow.Twinhollow");
const QString objectPath = QStringLiteral("/org/twinhollow/Twinhollow");
const QString interfaceName = QStringLiteral("org.twinhollow.Twinhollow1");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Blocks for up to 5 s for the start and then up to timeoutMs for the end. A failed start, a
// timeout and a crash all leave exitCode at -1, so ok() is false for each; only the timeout writes
// a text of its own to err.
CommandResult runToEnd(QProcess& process, int timeoutMs) {
    CommandResult result;
    if (!process.waitForStarted(5000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait collects the killed child before the QProcess is destroyed. Output
        // printed before the timeout is not handed back.
        process.kill();
        process.waitForFinished(5000);
        result.err = "timed out";
        return result;
    }
    // After a crash exitCode() has no meaning and could be 0, which ok() would take for success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err += process.readAllStandardError();
    return result;
}

} // namespace

// A path whose macro the build does not define stays empty, and startProgram turns an empty
// program path into an error text. An unset TW_TESTHOSTS leaves lab empty, which a test can check
// before it makes a Host.
Paths defaultPaths() {
    Paths paths;
    paths.lab = qEnvironmentVariable("TW_TESTHOSTS");
#ifdef TW_E2E_SESSION
    paths.session = QStringLiteral(TW_E2E_SESSION);
#endif
#ifdef TW_E2E_PROGRAM
    paths.program = QStringLiteral(TW_E2E_PROGRAM);
#endif
#ifdef TW_E2E_CTL
    paths.ctl = QStringLiteral(TW_E2E_CTL);
#endif
    return paths;
}

// Only works out names and paths; nothing is started yet. The clock starts here, so the atMs
// values of two hosts count from different moments.
Host::Host(QString letter, Paths paths, QObject* parent)
    : QObject(parent), letter_(std::move(letter)), paths_(std::move(paths)) {
    clock_.start();
    const QString prefix = qEnvironmentVariable("TWO_HOSTS_PREFIX", QStringLiteral("th"));
    // With letter "a" and no TWO_HOSTS_PREFIX this gives /run/th-netlab/th-a/home.
    home_ = QStringLiteral("/run/") + prefix + QStringLiteral("-netlab/") + hostName() +
            QStringLiteral("/home");
    sessionDir_ = home_ + QStringLiteral("/session");
    // Qt keeps bus connections in one table for the whole process, so each host needs its own
    // name; with a shared one the second host would get the first host's connection.
    busName_ = QStringLiteral("e2e-") + letter_;
}

// Goes backwards through the start: the display connection closes while its server still runs, and
// the program ends while its session bus is still there. Each step does nothing for a part that
// was never started, so a Host that failed half way can be destroyed too.
Host::~Host() {
    closeX();
    stopProgram();
    stopSession();
}

QString Host::hostName() const {
    return qEnvironmentVariable("TWO_HOSTS_PREFIX", QStringLiteral("th")) + QLatin1Char('-') +
           letter_;
}

// Gives the arguments for bash, not a whole command line: for host a, {"ls"} becomes {lab script,
// "exec", "a", "ls"}, and the caller starts bash with them.
QStringList Host::labExec(const QStringList& command) const {
    return QStringList{paths_.lab, QStringLiteral("exec"), letter_} + command;
}

// Two layers: the lab script enters the host, and a second bash there runs the session script.
// sessionDir_ must be the directory startSession passed, as it ties the command to that session.
QStringList Host::sessionExec(const QStringList& command) const {
    return labExec(
        QStringList{QStringLiteral("bash"), paths_.session, QStringLiteral("run"), sessionDir_} +
        command);
}

CommandResult Host::inHost(const QStringList& command, int timeoutMs) const {
    QProcess process;
    process.start(QStringLiteral("bash"), labExec(command));
    return runToEnd(process, timeoutMs);
}

// Waits without turning the event loop, so properties that change while the command runs reach the
// cache only in a later waitUntil.
CommandResult Host::inSession(const QStringList& command, int timeoutMs) const {
    QProcess process;
    process.start(QStringLiteral("bash"), sessionExec(command));
    return runToEnd(process, timeoutMs);
}

QString Host::sessionVariable(const QString& name) const {
    QFile file(sessionDir_ + QStringLiteral("/env"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = name.toUtf8() + '=';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
}

bool Host::startSession(bool tray, QString* error, Compositor compositor) {
    session_ = std::make_unique<QProcess>();
    session_->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList command{QStringLiteral("bash"), paths_.session, QStringLiteral("start"),
                        sessionDir_};
    if (tray)
        command << QStringLiteral("--tray");
    switch (compositor) {
    case Compositor::none:
        break;
    case Compositor::sway:
        command << QStringLiteral("--sway");
        break;
    case Compositor::mutter:
        command << QStringLiteral("--mutter");
        break;
    }
    session_->start(QStringLiteral("bash"), labExec(command));
    if (!session_->waitForStarted(5000)) {
        *error = QStringLiteral("session script did not start");
        return false;
    }
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && !deadline.hasExpired() &&
           session_->state() == QProcess::Running) {
        session_->waitForReadyRead(200);
        out += session_->readAllStandardOutput();
    }
    const QList<QByteArray> fields = out.trimmed().split(' ');
    if (fields.size() != 3 || fields[0] != "READY") {
        *error = QStringLiteral("session in %1 did not start: %2 %3")
                     .arg(letter_, QString::fromUtf8(out),
                          QString::fromUtf8(session_->readAllStandardError()));
        return false;
    }
    display_ = QString::fromUtf8(fields[1]);
    busAddress_ = QString::fromUtf8(fields[2]);
    connectBus();
    return true;
}

void Host::stopSession() {
    if (!session_)
        return;
    // Removes the name from Qt's table; otherwise a later startSession would get the old
    // connection back instead of one to the new bus.
    QDBusConnection::disconnectFromBus(busName_);
    // Closing the script's input comes first, then SIGTERM after 10 s and SIGKILL after 5 s more,
    // so this can block for about 20 s.
    session_->closeWriteChannel();
    if (!session_->waitForFinished(10000)) {
        session_->terminate();
        if (!session_->waitForFinished(5000)) {
            session_->kill();
            session_->waitForFinished(5000);
        }
    }
    session_.reset();
}

// The connection is not kept in a member: refresh finds it again through busName_. The SLOT text
// is matched at run time, so it has to change together with the parameters of onPropertiesChanged.
void Host::connectBus() {
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, busName_);
    // Any sender: the program's unique name changes when it is restarted.
    bus.connect(QString(), objectPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

bool Host::startProgram(const QStringList& arguments, QString* error, const QStringList& launcher) {
    if (paths_.program.isEmpty()) {
        *error = QStringLiteral("the program is not part of this build");
        return false;
    }
    program_ = std::make_unique<QProcess>();
    program_->setProcessChannelMode(QProcess::MergedChannels);
    // TW_E2E_PROGRAM_WRAPPER (say "gdb -batch -ex run -ex bt --args") runs the program under a
    // debugger when a run needs looking into.
    const QStringList wrapper =
        qEnvironmentVariable("TW_E2E_PROGRAM_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    program_->start(QStringLiteral("bash"),
                    sessionExec(launcher + wrapper + QStringList{paths_.program} + arguments));
    if (!program_->waitForStarted(5000)) {
        *error = QStringLiteral("the program did not start");
        return false;
    }
    properties_.clear();
    if (!waitUntil([this] { return refresh(); }, 20000)) {
        *error = QStringLiteral("the control interface did not answer in %1: %2")
                     .arg(letter_, QString::fromUtf8(programOutput()));
        return false;
    }
    return true;
}

// False means only that the program still ran 10 s after SIGTERM; its exit status is not looked
// at.
bool Host::stopProgram() {
    if (!program_)
        return true;
    bool clean = true;
    // waitForFinished also returns false for a process that has already ended, which would count
    // as a kill here.
    if (program_->state() != QProcess::NotRunning) {
        program_->terminate();
        if (!program_->waitForFinished(10000)) {
            clean = false;
            program_->kill();
            program_->waitForFinished(5000);
        }
    }
    // Destroying the QProcess drops what it has buffered, so the rest is saved first for
    // programOutput and describe.
    programOutput_ += program_->readAll();
    program_.reset();
    return clean;
}

// QProcess notices an exit only while events are processed or one of its wait functions runs, so
// this can lag behind the real process.
bool Host::programRunning() const {
    return program_ && program_->state() == QProcess::Running;
}

// Zero when nothing was started or the process has ended. With TW_E2E_PROGRAM_WRAPPER set, the
// process is the wrapper.
qint64 Host::programPid() const {
    // The lab's exec, the session's run and env all exec: the process is the program itself.
    return program_ ? program_->processId() : 0;
}

// Reading empties the QProcess buffer, so new output is added to what was read before, including
// that of runs ended by stopProgram. Each call returns the whole text.
QByteArray Host::programOutput() {
    if (program_)
        programOutput_ += program_->readAll();
    return programOutput_;
}

CommandResult Host::ctl(const QStringList& arguments, int timeoutMs) const {
    return inSession(QStringList{paths_.ctl} + arguments, timeoutMs);
}

std::unique_ptr<QProcess> Host::startInSession(const QStringList& command) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("bash"), sessionExec(command));
    // The result is not passed on; a caller finds a failed start in the state of the returned
    // process.
    process->waitForStarted(5000);
    return process;
}

// Unlike startInSession this keeps the output channels apart and does not wait for the start.
// Destroying the returned QProcess kills a command that still runs.
std::unique_ptr<QProcess> Host::ctlStart(const QStringList& arguments) const {
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("bash"), sessionExec(QStringList{paths_.ctl} + arguments));
    return process;
}

// Plain values can be compared in waitFor and read more than once, which a D-Bus argument cannot.
// Only the two containers named here are unpacked; another one becomes its signature in angle
// brackets, such as "<a{sv}>", and its content is lost.
QVariant Host::plain(const QString& name, const QVariant& value) {
    // Containers arrive as D-Bus arguments; keep them as plain Qt values.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (name == QStringLiteral("peer")) {
        QMap<QString, QString> map;
        argument >> map;
        QVariantMap out;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
    // An array of two-string structures; each becomes a list {id, name}, the shape pairingHosts()
    // looks for.
    if (name == QStringLiteral("pairingHosts")) {
        QVariantList out;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            QString hostName;
            argument.beginStructure();
            argument >> id >> hostName;
            argument.endStructure();
            out.append(QStringList{id, hostName});
        }
        argument.endArray();
        return out;
    }
    return QStringLiteral("<%1>").arg(argument.currentSignature());
}

void Host::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated) {
    if (interface != interfaceName)
        return;
    QVariantMap values = changed;
    // On a bus that other users reach (a session shared with mutter's user), the program names
    // the pairing code without its value: it is read, as a client would.
    for (const QString& name : invalidated) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, propertiesInterface,
                                                           QStringLiteral("Get"));
        call << interfaceName << name;
        const QDBusMessage reply = QDBusConnection(busName_).call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            values.insert(name, reply.arguments().first().value<QDBusVariant>().variant());
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant value = plain(it.key(), it.value());
        properties_.insert(it.key(), value);
        changes_.push_back(Change{it.key(), value, clock_.elapsed()});
    }
}

// On false the cache is unchanged. On success the answer is merged into it, so a name missing from
// the answer keeps its old value.
bool Host::refresh() {
    QDBusConnection bus(busName_);
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, propertiesInterface,
                                                       QStringLiteral("GetAll"));
    call << interfaceName;
    // Blocks for at most 3 s without running the event loop, so onPropertiesChanged is not called
    // in the middle of a refresh.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    QMap<QString, QVariant> all;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        all.insert(key, value.variant());
    }
    argument.endMap();
    // An empty answer counts as not ready, which keeps startProgram trying.
    if (all.isEmpty())
        return false;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        properties_.insert(it.key(), plain(it.key(), it.value()));
    return true;
}

QList<QPair<QString, QString>> Host::pairingHosts() const {
    QList<QPair<QString, QString>> out;
    for (const QVariant& entry : properties_.value(QStringLiteral("pairingHosts")).toList()) {
        // Relies on the two-item lists that plain() builds; an entry of another size is left out.
        const QStringList fields = entry.toStringList();
        if (fields.size() == 2)
            out.append({fields[0], fields[1]});
    }
    return out;
}

QMap<QString, QString> Host::peer() const {
    QMap<QString, QString> out;
    const QVariantMap map = properties_.value(QStringLiteral("peer")).toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// A property not seen yet reads as an invalid QVariant, so waiting for a valid value goes on until
// the program announces it.
bool Host::waitFor(const QString& name, const QVariant& value, int timeoutMs) {
    return waitUntil([&] { return properties_.value(name) == value; }, timeoutMs);
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// The event loop serves the whole thread, so waiting on one Host also brings the other's cache up
// to date. A condition that blocks makes the wait longer than timeoutMs.
bool Host::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        // The bus's messages wake the loop; the short turn keeps the deadline honest.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::optional<QByteArray> Host::keyringPeerRecord() const {
    const CommandResult r = inSession({QStringLiteral("secret-tool"), QStringLiteral("lookup"),
                                       QStringLiteral("service"), service,
                                       QStringLiteral("account"), QStringLiteral("paired-peer")});
    // No record, a failed secret-tool and a timeout all give nullopt, so an empty result alone
    // does not prove that the keyring is empty.
    if (!r.ok() || r.out.trimmed().isEmpty())
        return std::nullopt;
    return r.out.trimmed();
}

// Needs display_, so startSession must have succeeded. The reference is valid until closeX or the
// end of the Host; a call after closeX makes a new connection.
tw::test::XTestClient& Host::x() {
    if (!x_)
        x_ = std::make_unique<tw::test::XTestClient>(display_.toUtf8());
    return *x_;
}

void Host::closeX() {
    x_.reset();
}

// QVariant has no text for maps and variant lists, so peer and pairingHosts show an empty value;
// use their own functions to see the content.
QString Host::describe() {
    QStringList lines;
    lines << QStringLiteral("--- host %1 (%2)").arg(letter_, display_);
    for (auto it = properties_.cbegin(); it != properties_.cend(); ++it)
        lines << QStringLiteral("  %1 = %2").arg(it.key(), it.value().toString());
    lines << QStringLiteral("  program output: ") + QString::fromUtf8(programOutput());
    return lines.join(QLatin1Char('\n'));
}

// Returns without a click when the mouse is not found or cannot be opened, so a caller sees this
// only by the missing event.
void physicalWheel(tw::test::XTestClient& x, int button) {
    Display* dpy = x.display();
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &count);
    int id = -1;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(info[i].name, "Xvfb mouse") == 0)
            id = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
    if (id < 0)
        return;
    XDevice* mouse = XOpenDevice(dpy, static_cast<XID>(id));
    if (!mouse)
        return;
    // For button 4 the map is {1, 2, 4}: a click of the third physical button then reaches clients
    // as button 4.
    unsigned char wheel[3] = {1, 2, static_cast<unsigned char>(button)};
    XSetDeviceButtonMapping(dpy, mouse, wheel, 3);
    XTestFakeDeviceButtonEvent(dpy, mouse, 3, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceButtonEvent(dpy, mouse, 3, False, nullptr, 0, CurrentTime);
    // Has to follow the release, as the server refuses to remap a button that is held down.
    // Requests on one connection are handled in order, so the click falls between the two
    // mappings.
    unsigned char plain[3] = {1, 2, 3};
    XSetDeviceButtonMapping(dpy, mouse, plain, 3);
    XCloseDevice(dpy, mouse);
    // Waits until the server has handled everything above, so the normal mapping is back when this
    // returns.
    XSync(dpy, False);
}

QByteArray describeBoth(Host& a, Host& b) {
    return (a.describe() + QLatin1Char('\n') + b.describe()).toUtf8();
}

bool inModes(Host& a, Host& b, const QString& modeA, const QString& modeB, int timeoutMs,
             bool refreshB) {
    return a.waitUntil(
        [&] {
            if (refreshB)
                b.refresh();
            return a.text(QStringLiteral("controlMode")) == modeA &&
                   b.text(QStringLiteral("controlMode")) == modeB;
        },
        timeoutMs);
}

// Joins by name, so the joiner has to discover the shower first. On false *error names the step
// that failed.
bool pairHosts(Host& shower, Host& joiner, QString* error) {
    // With --no-wait the command returns while the code is still being shown. Its exit code is not
    // checked; the wait below decides, and the command's error text only explains a failure.
    const CommandResult shown =
        shower.ctl({QStringLiteral("--no-wait"), QStringLiteral("pair"), QStringLiteral("show")});
    if (!shower.waitUntil([&] { return shower.text(QStringLiteral("pairingCode")).size() == 6; },
                          5000)) {
        *error = QStringLiteral("no pairing code: ") + QString::fromUtf8(shown.err);
        return false;
    }
    const QString code = shower.text(QStringLiteral("pairingCode"));
    const QString name = shower.text(QStringLiteral("computerName"));
    if (!joiner.waitUntil(
            [&] {
                const auto hosts = joiner.pairingHosts();
                return std::any_of(hosts.begin(), hosts.end(),
                                   [&](const auto& h) { return h.second == name; });
            },
            15000)) {
        *error = QStringLiteral("the joiner does not list ") + name;
        return false;
    }
    const CommandResult joined =
        joiner.ctl({QStringLiteral("pair"), QStringLiteral("join"), name, code});
    if (!joined.ok()) {
        *error = QStringLiteral("join: ") + QString::fromUtf8(joined.err);
        return false;
    }
    const QString connected = QStringLiteral("connected");
    if (!shower.waitUntil(
            [&] {
                return shower.text(QStringLiteral("linkState")) == connected &&
                       joiner.text(QStringLiteral("linkState")) == connected;
            },
            45000)) {
        *error = QStringLiteral("the link did not connect");
        return false;
    }
    return true;
}

// Links are not followed, and files that cannot be opened or are larger than 64 MiB are left out
// without a note. A file with two of the needles is listed twice, once under each label.
QStringList filesContaining(const QString& root, const QList<QPair<QString, QByteArray>>& needles) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (file.size() > 64 * 1024 * 1024)
            continue;
        const QByteArray content = file.readAll();
        for (const auto& [label, needle] : needles) {
            // An empty needle is found in any content and would list every file.
            if (!needle.isEmpty() && content.contains(needle))
                found << label + QStringLiteral(": ") + path;
        }
    }
    return found;
}

} // namespace tw::e2e
