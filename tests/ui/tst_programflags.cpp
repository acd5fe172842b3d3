// `--help` and `--version` of both programs print and end, with no display and while another
// instance holds the bus name: neither starts the program nor opens the running one's panel.
#include "control/controlprotocol.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Stands for a running program: owns the name and counts the panel requests it gets.
class RunningInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.twinhollow.Twinhollow1")

  public:
    // Never reset between rows, so one unwanted request fails the later rows too.
    int panelRequests = 0;

  public Q_SLOTS:
    void showPanel() { ++panelRequests; }
};

} // namespace

// Each row runs a real executable as a child process while this process owns the service name on
// the same session bus.
class TestProgramFlags : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void flag_data();
    void flag();

  private:
    // A member, so the registered object stays alive through all rows.
    RunningInstance running_;
};

void TestProgramFlags::initTestCase() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "needs a session bus");
    QVERIFY(
        bus.registerObject(tw::control::objectPath, &running_, QDBusConnection::ExportAllSlots));
    // Fails when the name is already taken, so the test needs a bus on which no real instance is
    // running.
    QVERIFY(bus.registerService(tw::control::serviceName));
}

// The help rows with another option in front check that --help still wins when it is not the first
// argument.
void TestProgramFlags::flag_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    const QString program = QStringLiteral(TW_PROGRAM);
    const QString ctl = QStringLiteral(TW_CTL);
    const QString version = QStringLiteral(TW_VERSION);
    QTest::newRow("program --help") << program << QStringList{QStringLiteral("--help")}
                                    << QStringLiteral("Usage: twinhollow [--no-tray] [--verbose]");
    QTest::newRow("program -h") << program << QStringList{QStringLiteral("-h")}
                                << QStringLiteral("Usage: twinhollow [--no-tray] [--verbose]");
    QTest::newRow("program --no-tray --help")
        << program << QStringList{QStringLiteral("--no-tray"), QStringLiteral("--help")}
        << QStringLiteral("Usage: twinhollow [--no-tray] [--verbose]");
    QTest::newRow("program --verbose --help")
        << program << QStringList{QStringLiteral("--verbose"), QStringLiteral("--help")}
        << QStringLiteral("Usage: twinhollow [--no-tray] [--verbose]");
    QTest::newRow("program --version") << program << QStringList{QStringLiteral("--version")}
                                       << QStringLiteral("twinhollow ") + version;
    QTest::newRow("ctl --help")
        << ctl << QStringList{QStringLiteral("--help")}
        << QStringLiteral(
               "Usage: twinhollowctl [--json] [--no-wait] [--timeout SECONDS] COMMAND [ARGUMENTS]");
    QTest::newRow("ctl --version") << ctl << QStringList{QStringLiteral("--version")}
                                   << QStringLiteral("twinhollowctl ") + version;
}

void TestProgramFlags::flag() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    // The rest of the environment is kept, including what leads to the session bus, so the child
    // could reach the running instance. Without the display variables, a child that tried to open
    // a window would fail.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    // Set up before the start, so even a program that ends very quickly is noticed.
    QSignalSpy finished(&process, &QProcess::finished);
    // A program that cannot be started emits no finished signal; such a row fails once the ten
    // seconds are over.
    process.start(program, arguments);
    // Waiting on the signal keeps this loop serving the bus, so a panel request would arrive.
    QVERIFY(finished.wait(10000));

    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // A crash is told apart from a normal end here, because the exit code means something only
    // after a normal one.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Section 0 is the text before the first newline, so the whole line must match, not just its
    // beginning; the rest of the help is left unchecked.
    QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), firstLine);
    QVERIFY(out.endsWith(QLatin1Char('\n')));
    // Even a warning, such as one about a missing display, fails the row.
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(running_.panelRequests, 0);
}

// The test has no window of its own, so it runs without a display as well.
QTEST_GUILESS_MAIN(TestProgramFlags)
#include "tst_programflags.moc"
