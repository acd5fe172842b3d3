// The real program, started without its tray on a private session bus (with gnome-keyring) and
// a private X server, driven by twinhollowctl: the real X11 event services, keychain, XDG
// autostart entry and TLS listener. Avahi finds no daemon here, as on a machine without one.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>

namespace {

// In milliseconds, like the limits QProcess and the QTRY macros take. It is a ceiling for a slow
// machine, not a delay: the waits end as soon as their condition holds.
constexpr int bound = 15000;
const QString programPath = QStringLiteral(TW_PROGRAM);
const QString ctlPath = QStringLiteral(TW_CTL);
const QString serviceName = QStringLiteral("org.twinhollow.Twinhollow");

// The exit code stays at -1 when the client did not start or had to be killed, so it cannot match
// a code a test expects (0, 2, 3 or 5).
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// There is no quoting: the text is cut at spaces and empty pieces are dropped, so an argument that
// itself holds a space cannot be written this way.
QStringList words(const char* text) {
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// Waits for a started process and collects what it printed. The process must not have been seen to
// end before: waitForFinished() also returns false for one that is already finished, and that
// would be reported here as a timeout.
Run finish(QProcess& process, int boundMs) {
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        // Reaps the killed process, so that the output read below is all it wrote.
        process.waitForFinished(2000);
        return {-1, QString::fromUtf8(process.readAllStandardOutput()),
                QStringLiteral("timed out: ") + QString::fromUtf8(process.readAllStandardError())};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Runs the client to its end and blocks the test meanwhile. That cannot stall the answer, since
// the program is a process of its own.
Run ctl(const QStringList& arguments, int boundMs = bound) {
    QProcess process;
    process.start(ctlPath, arguments);
    if (!process.waitForStarted(5000))
        return {-1, {}, QStringLiteral("did not start")};
    return finish(process, boundMs);
}

// Leaves the client running, for tests that need it to wait while something else happens. A failed
// start is not reported here; callers notice it when no output arrives. If a check fails and the
// test returns early, the QProcess destructor kills the client.
std::unique_ptr<QProcess> ctlStart(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->start(ctlPath, arguments);
    process->waitForStarted(5000);
    return process;
}

// Finds the entry from the test's own environment, which program_ inherits. An empty
// XDG_CONFIG_HOME counts as unset, as the XDG base directory rules say.
QString autostartEntry() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/twinhollow.desktop");
}

} // namespace

// All tests share the one program that initTestCase() starts, and Qt Test runs the slots in the
// order they are declared. The order therefore matters: the fresh state is checked first, and each
// test leaves the program unpaired with login off for the next.
class TestProgramControl : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void status_freshStart_unpairedWithPermissions();
    void pairShow_cancelledByAnotherClient_exit5();
    void login_onOff_autostartEntryFollows();
    void watch_changeByAnotherClient_printed();
    void refusals_textsAndExitCodes_data();
    void refusals_textsAndExitCodes();
    void secondStart_exits0_firstKeepsName();
    void openFiles_desktopSoftLimit_raisedToHard();
    // Must stay last: it ends program_, which the tests above need running.
    void programStops_waitingClientExits2();

  private:
    // Owner of the bus name, as a process id; 0 when none.
    static uint ownerPid();

    QProcess program_;
};

// Asks the bus daemon which process holds the name. An error reply, as when nobody owns it,
// becomes 0, which is no running process's id. interface() is null without a bus, hence the
// connection check at the start of initTestCase().
uint TestProgramControl::ownerPid() {
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    return pid.isValid() ? pid.value() : 0;
}

void TestProgramControl::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (with-session.sh)");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (with-xvfb.sh)");
    // Exit code 2 means that no program is running. Were one already on this bus, the new one
    // would not get the name and the tests would talk to the wrong process.
    QCOMPARE(ctl(words("status")).exitCode, 2);

    program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // This runs in the machine's own network: discovery gets no system bus, so nothing of the
    // program's is announced or looked for there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/system_bus_socket"));
    // This replaces the whole environment, so it is built from the current one: the program still
    // needs DISPLAY and the session bus address.
    program_.setProcessEnvironment(env);
    // Started as a desktop starts programs: at most 1024 open files unless it asks for more.
    program_.setChildProcessModifier([] {
        // Runs in the child between fork and exec, where only simple system calls are allowed: no
        // allocation, no Qt.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            // Only the soft limit is lowered; the hard one stays, so the program can raise itself
            // again. The minimum keeps soft from exceeding hard, which setrlimit refuses: a hard
            // limit of 524288 gives 1024, one of 512 gives 512.
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    program_.start(programPath, {QStringLiteral("--no-tray")});
    QVERIFY(program_.waitForStarted(5000));
    // The name is taken first, the state exported once built.
    QTRY_VERIFY_WITH_TIMEOUT(
        ctl(words("status")).exitCode == 0 || program_.state() != QProcess::Running, bound);
    // The wait above also ends when the program exits, so that a failed start does not use up the
    // whole bound. This check tells the two outcomes apart.
    QCOMPARE(program_.state(), QProcess::Running);
    QCOMPARE(ownerPid(), static_cast<uint>(program_.processId()));
}

// A flood of connections is bounded by the listener; the rest of the program (bus, display,
// event loop) must still find descriptors, so the program takes what the hard limit allows.
void TestProgramControl::openFiles_desktopSoftLimit_raisedToHard() {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(program_.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    // The first number is the soft limit, the second the hard one.
    const QRegularExpression line(QStringLiteral("Max open files\\s+(\\d+)\\s+(\\d+)"));
    const QRegularExpressionMatch match = line.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const qulonglong hard = match.captured(2).toULongLong();
    // With such a hard limit the child was started with soft equal to hard, so the comparison
    // below would hold even if the program did nothing.
    if (hard <= 1024)
        QSKIP("the hard limit leaves nothing to raise");
    QCOMPARE(match.captured(1).toULongLong(), hard);
}

// After a passing programStops test nothing is left to stop. Otherwise the program gets five
// seconds to end on SIGTERM before it is killed.
void TestProgramControl::cleanupTestCase() {
    if (program_.state() != QProcess::NotRunning) {
        program_.terminate();
        if (!program_.waitForFinished(5000))
            program_.kill();
        program_.waitForFinished(2000);
    }
}

void TestProgramControl::status_freshStart_unpairedWithPermissions() {
    const Run run = ctl(words("status --json"));
    QCOMPARE(run.exitCode, 0);
    // Output that is not JSON gives an empty object, which the computerName check then catches.
    const QJsonObject state = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QVERIFY(!state.value(QStringLiteral("computerName")).toString().isEmpty());
    // The key must be present and hold null: a missing key would be undefined, for which isNull()
    // is false.
    QVERIFY(state.value(QStringLiteral("peer")).isNull());
    QCOMPARE(state.value(QStringLiteral("linkState")).toString(), QStringLiteral("unpaired"));
    QCOMPARE(state.value(QStringLiteral("controlMode")).toString(), QStringLiteral("separate"));
    // Xvfb offers XTEST and XInput 2.
    QCOMPARE(state.value(QStringLiteral("hasAccessibility")).toBool(), true);
    QCOMPARE(state.value(QStringLiteral("hotkeys")).toObject().size(), 3);

    const Run people = ctl(words("status"));
    QCOMPARE(people.exitCode, 0);
    // The line breaks on both sides make this match a whole line, not a part of one.
    QVERIFY2(people.out.contains(QStringLiteral("\nLink: unpaired\n")), qPrintable(people.out));
}

// One client shows a code and keeps waiting while others read the state and cancel. The code must
// be the same in both places, and the waiting client must end by itself with its own exit code.
void TestProgramControl::pairShow_cancelledByAnotherClient_exit5() {
    auto show = ctlStart(words("pair show --json"));
    QVERIFY(show->waitForReadyRead(bound));
    const QString code = QJsonDocument::fromJson(show->readLine())
                             .object()
                             .value(QStringLiteral("pairingCode"))
                             .toString();
    // A missing key or a broken line gives an empty string, so this also catches those.
    QCOMPARE(code.size(), 6);
    const Run status = ctl(words("status --json"));
    QCOMPARE(QJsonDocument::fromJson(status.out.toUtf8())
                 .object()
                 .value(QStringLiteral("pairingCode"))
                 .toString(),
             code);

    QCOMPARE(ctl(words("pair cancel")).exitCode, 0);
    const Run run = finish(*show, bound);
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: The pairing code was withdrawn.\n"));
    QVERIFY(QJsonDocument::fromJson(ctl(words("status --json")).out.toUtf8())
                .object()
                .value(QStringLiteral("pairingCode"))
                .isNull());
}

void TestProgramControl::login_onOff_autostartEntryFollows() {
    // The entry must be absent first, or its presence after "login on" would prove nothing.
    QVERIFY(!QFile::exists(autostartEntry()));
    Run run = ctl(words("login on"));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Launch at login: on\n"));
    QVERIFY(QFile::exists(autostartEntry()));
    run = ctl(words("login off"));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFile::exists(autostartEntry()));
}

void TestProgramControl::watch_changeByAnotherClient_printed() {
    auto watch = ctlStart(words("watch --json"));
    // Subscribed once it prints; each attempt changes the state again until it has.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 // The pair leaves login off after each attempt. canReadLine() is
                                 // asked first because QTRY runs the event loop between attempts,
                                 // which may already have buffered the line; waitForReadyRead()
                                 // reports only new data.
                                 ctl(words("login on"));
                                 ctl(words("login off"));
                                 return watch->canReadLine() || watch->waitForReadyRead(200);
                             }()),
                             bound);
    const QJsonObject change = QJsonDocument::fromJson(watch->readLine()).object();
    // A change is printed with just the key that changed, not as the whole state.
    QCOMPARE(change.keys(), QStringList{QStringLiteral("launchAtLogin")});
    watch->terminate();
    watch->waitForFinished(5000);
}

// The values in each row must follow the column order. The text is the client's complete error
// output, with its final line break.
void TestProgramControl::refusals_textsAndExitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("mode other unpaired")
        << words("mode other") << 3 << "twinhollowctl: The other computer is not connected.\n";
    QTest::newRow("unpair unpaired")
        << words("unpair") << 3 << "twinhollowctl: This computer is not paired.\n";
    QTest::newRow("join unknown host") << words("pair join Nowhere ABC234 --timeout 0.5") << 3
                                       << "twinhollowctl: No pairing host \"Nowhere\" is listed "
                                          "(twinhollowctl hosts lists them).\n";
    QTest::newRow("unknown shortcut") << words("shortcut record fast") << 3
                                      << "twinhollowctl: Unknown shortcut \"fast\"; the shortcuts "
                                         "are otherMac, thisMac and separate.\n";
}

// Runs once per row. The first two rows rely on the program still being unpaired.
void TestProgramControl::refusals_textsAndExitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    const Run run = ctl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, text);
}

void TestProgramControl::secondStart_exits0_firstKeepsName() {
    QProcess second;
    second.start(programPath, {QStringLiteral("--no-tray")});
    QVERIFY(second.waitForStarted(5000));
    QVERIFY(second.waitForFinished(bound));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(program_.state(), QProcess::Running);
    QCOMPARE(ownerPid(), static_cast<uint>(program_.processId()));
    QCOMPARE(ctl(words("status")).exitCode, 0);
}

void TestProgramControl::programStops_waitingClientExits2() {
    auto show = ctlStart(words("pair show"));
    // Output shows that the client has reached the program and is waiting; stopping the program
    // earlier would test a client that never connected.
    QVERIFY(show->waitForReadyRead(bound));
    program_.terminate();
    QVERIFY(program_.waitForFinished(bound));
    const Run run = finish(*show, bound);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: Twinhollow stopped.\n"));
    const Run after = ctl(words("status"));
    // Same exit code as for the client cut off while waiting; only the text tells the two cases
    // apart.
    QCOMPARE(after.exitCode, 2);
    QCOMPARE(after.err, QStringLiteral("twinhollowctl: Twinhollow is not running.\n"));
}

QTEST_GUILESS_MAIN(TestProgramControl)
#include "tst_programcontrol.moc"
