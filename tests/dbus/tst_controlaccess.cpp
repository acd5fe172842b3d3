// Only processes of the user who runs the program may drive it, even on a bus that lets other
// users connect. The test runs its own bus that admits everyone and calls from another user.

#include "appfixture.h"

#include "control/controlprotocol.h"
#include "control/controlservice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>

using namespace tw;
using namespace tw::test;

namespace {

// Runs the control service on a bus of its own whose policy admits all users, then calls it with
// dbus-send, once under another user id and once as the user running the test. As the bus refuses
// nobody, a refusal has to come from the service. The service lives in this process and answers
// from its event loop, so the tests wait with signal spies and never block on a child process that
// expects a reply. One more test listens on the bus and checks that the pairing code is not
// broadcast. The bus address found in initTestCase is shared by the tests.
constexpr int bound = 10000;

} // namespace

class TestControlAccess : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void call_otherUser_refusedAndNothingChanges();
    void read_otherUser_refused_data();
    void read_otherUser_refused();
    void signal_busOthersReach_carriesNoCode();

  private:
    // dbus-send to the service on the open bus, as the given user (empty: this one).
    QProcess* send(const QStringList& asUser, const QString& method, const QString& argument);
    // dbus-send of any member, as the given user (empty: this one).
    QProcess* sendTo(const QStringList& asUser, const QString& member,
                     const QStringList& arguments);

    // Filled by recordSignal while the event loop runs, in order of arrival.
    QList<QDBusMessage> recorded_;

  private Q_SLOTS:
    // QTest runs private slots as tests when they take no parameters. This one takes a message, so
    // it remains a plain handler.
    void recordSignal(const QDBusMessage& message) { recorded_ << message; }

  private:
    // Holds the bus configuration and the socket, and is removed together with the test object.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tw-access-XXXXXX")};
    QProcess daemon_;
    QString address_;
};

void TestControlAccess::initTestCase() {
    // setpriv can change to another user id only with root's rights. Skipping here skips the tests
    // that follow too.
    if (::getuid() != 0)
        QSKIP("needs root to call as another user");
    QVERIFY(dir_.isValid());
    // QTemporaryDir creates a directory that only its owner can enter. Other users need to pass
    // through it to reach the socket; otherwise the file system would turn them away before the
    // service could.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);
    QFile config(dir_.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // %1 becomes the temporary directory. The policy lets every user connect, send, eavesdrop and
    // own names, which leaves the decision about a caller to the service.
    config.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(dir_.path())
            .toUtf8());
    // Closing flushes the configuration to disk before the daemon reads it.
    config.close();
    // Without --nofork the daemon would detach, and daemon_ would no longer be the process to stop
    // at the end. The 1 makes it print its address to standard output, where it is read below.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    QVERIFY(daemon_.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine(), bound);
    // The line ends in a newline, which must not become part of the address passed to dbus-send.
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Connecting to a Unix socket takes write permission on the socket file, so other users are
    // given it here.
    QFile::setPermissions(dir_.filePath(QStringLiteral("bus")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                              QFile::WriteOther);
}

// The daemon may never have started, as when initTestCase skips, hence the look at its state.
void TestControlAccess::cleanupTestCase() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
}

// The first word of asUser is the program and the rest are its arguments, with dbus-send appended:
// "setpriv --reuid=65534 ... -- dbus-send --bus=...". With an empty list dbus-send is started
// directly. The process is returned while still running, because its reply depends on the caller's
// event loop. It belongs to the test object, so callers do not delete it.
QProcess* TestControlAccess::send(const QStringList& asUser, const QString& method,
                                  const QString& argument) {
    auto* process = new QProcess(this);
    process->start(
        asUser.isEmpty() ? QStringLiteral("dbus-send") : asUser.front(),
        (asUser.isEmpty() ? QStringList{}
                          : asUser.mid(1) + QStringList{QStringLiteral("dbus-send")}) +
            QStringList{QStringLiteral("--bus=") + address_, QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=") + control::serviceName, control::objectPath,
                        control::interfaceName + u'.' + method, argument});
    return process;
}

// Unlike send, this takes the member with its interface in front, so it can reach the standard
// D-Bus interfaces, and any number of arguments.
QProcess* TestControlAccess::sendTo(const QStringList& asUser, const QString& member,
                                    const QStringList& arguments) {
    auto* process = new QProcess(this);
    process->start(asUser.isEmpty() ? QStringLiteral("dbus-send") : asUser.front(),
                   (asUser.isEmpty() ? QStringList{}
                                     : asUser.mid(1) + QStringList{QStringLiteral("dbus-send")}) +
                       QStringList{QStringLiteral("--bus=") + address_,
                                   QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=") + control::serviceName,
                                   control::objectPath, member} +
                       arguments);
    return process;
}

namespace {

// The final "--" ends setpriv's own options; without it the options meant for dbus-send could be
// taken for its own. --clear-groups drops the supplementary groups, which would otherwise be
// carried over from root.
const QStringList nobodyUser{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                             QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                             QStringLiteral("--")};

} // namespace

// The three standard ways to read from an object. dbus-send wants its arguments typed, hence the
// "string:" prefix.
void TestControlAccess::read_otherUser_refused_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("arguments");
    const QString iface = QStringLiteral("string:") + control::interfaceName;
    QTest::newRow("Get pairingCode") << QStringLiteral("org.freedesktop.DBus.Properties.Get")
                                     << QStringList{iface, QStringLiteral("string:pairingCode")};
    QTest::newRow("GetAll") << QStringLiteral("org.freedesktop.DBus.Properties.GetAll")
                            << QStringList{iface};
    QTest::newRow("Introspect") << QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")
                                << QStringList{};
}

void TestControlAccess::read_otherUser_refused() {
    QFETCH(QString, member);
    QFETCH(QStringList, arguments);
    FakeDiscovery discovery;
    Machine a(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), discovery);
    a.start();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("open"));
    // Declared before the service, so it runs after the service is destroyed. The tests reuse the
    // connection name "open"; unless it is dropped, connectToBus would hand the next test the old
    // connection.
    const auto closeBus =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("open")); });
    QCOMPARE(ControlService::claimName(bus), ControlService::Claim::owned);
    ControlService service(*a.state, bus);
    QVERIFY(service.isExported());
    // A code has to be on show before the read. The size check makes sure that the search for it
    // in the output below looks for a real code.
    a.state->showPairingCode();
    const QString code = a.state->pairingCodeText();
    QCOMPARE(code.size(), 6);

    QProcess* other = sendTo(nobodyUser, member, arguments);
    // QProcess reports the end of a process from the event loop, so a spy made after start cannot
    // miss it.
    QSignalSpy otherDone(other, &QProcess::finished);
    QVERIFY(otherDone.wait(bound));
    const QString otherOut = QString::fromUtf8(other->readAllStandardOutput());
    const QString otherErr = QString::fromUtf8(other->readAllStandardError());
    QVERIFY2(other->exitCode() != 0, qPrintable(otherOut));
    // A non-zero exit could also come from a failure to reach the bus. The error name shows that
    // the call arrived and was refused.
    QVERIFY2(otherErr.contains(control::errors::accessDenied), qPrintable(otherErr));
    QVERIFY(!otherOut.contains(code));

    // This user reads what it asked for.
    QProcess* own = sendTo({}, member, arguments);
    QSignalSpy ownDone(own, &QProcess::finished);
    QVERIFY(ownDone.wait(bound));
    const QString ownOut = QString::fromUtf8(own->readAllStandardOutput());
    QVERIFY2(own->exitCode() == 0, qPrintable(QString::fromUtf8(own->readAllStandardError())));
    // Introspection describes the properties without their values, so here the property's name is
    // looked for in place of the code.
    if (member.endsWith(QLatin1String("Introspect")))
        QVERIFY2(ownOut.contains(QStringLiteral("name=\"pairingCode\"")), qPrintable(ownOut));
    else
        QVERIFY2(ownOut.contains(code), qPrintable(ownOut));
}

void TestControlAccess::signal_busOthersReach_carriesNoCode() {
    FakeDiscovery discovery;
    Machine a(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), discovery);
    a.start();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("open"));
    const auto closeBus =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("open")); });
    QCOMPARE(ControlService::claimName(bus), ControlService::Claim::owned);
    ControlService service(*a.state, bus);
    // The condition this test is about: on a bus open to others the service must not regard its
    // signals as private.
    QVERIFY(!service.busIsPrivate());

    // A second connection stands for any listener on the bus.
    QDBusConnection listener = QDBusConnection::connectToBus(address_, QStringLiteral("listener"));
    const auto closeListener =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("listener")); });
    // The slot takes the whole message because the test needs all its arguments, including the
    // list of invalidated names.
    QVERIFY(listener.connect(control::serviceName, control::objectPath,
                             QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"), this,
                             SLOT(recordSignal(QDBusMessage))));
    recorded_.clear();
    a.state->showPairingCode();
    const QString code = a.state->pairingCodeText();
    // PropertiesChanged carries the interface, the changed values and the names of invalidated
    // properties, in that order. The code has to be announced by name in the third argument, so a
    // client knows to read it, which goes through the access check.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(recorded_.cbegin(), recorded_.cend(),
                                         [](const QDBusMessage& m) {
                                             return m.arguments().value(2).toStringList().contains(
                                                 QStringLiteral("pairingCode"));
                                         }),
                             bound);
    for (const QDBusMessage& m : std::as_const(recorded_)) {
        // The map arrives still marshalled inside the variant; qdbus_cast unpacks it.
        const QVariantMap changed = qdbus_cast<QVariantMap>(m.arguments().value(1));
        QVERIFY(!changed.contains(QStringLiteral("pairingCode")));
        // Looks at the values too, so a code sent under another property's name would also be
        // found.
        for (const QVariant& value : changed)
            QVERIFY(!value.toString().contains(code));
    }
}

// Switching launch at login leaves a trace in two places, the fake login item and the application
// state, and after the refusal neither may have changed. The same call as the current user then
// succeeds, which shows that the method and its argument were right and the caller made the
// difference.
void TestControlAccess::call_otherUser_refusedAndNothingChanges() {
    FakeDiscovery discovery;
    Machine a(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), discovery);
    a.start();
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("open"));
    const auto closeBus =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("open")); });
    QVERIFY(bus.isConnected());
    QCOMPARE(ControlService::claimName(bus), ControlService::Claim::owned);
    ControlService service(*a.state, bus);
    QVERIFY(service.isExported());

    const QStringList nobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                             QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                             QStringLiteral("--")};
    QProcess* other =
        send(nobody, QStringLiteral("setLaunchAtLogin"), QStringLiteral("boolean:true"));
    QSignalSpy otherDone(other, &QProcess::finished);
    QVERIFY(otherDone.wait(bound));
    const QString otherErr = QString::fromUtf8(other->readAllStandardError());
    // dbus-send exits with a non-zero code when the reply is an error.
    QVERIFY2(other->exitCode() != 0, qPrintable(QString::fromUtf8(other->readAllStandardOutput())));
    QVERIFY2(otherErr.contains(control::errors::accessDenied), qPrintable(otherErr));
    QVERIFY(!a.loginItem.registered);
    QVERIFY(!a.state->launchAtLogin());

    // The same call from this user goes through.
    QProcess* own = send({}, QStringLiteral("setLaunchAtLogin"), QStringLiteral("boolean:true"));
    QSignalSpy ownDone(own, &QProcess::finished);
    QVERIFY(ownDone.wait(bound));
    QVERIFY2(own->exitCode() == 0, qPrintable(QString::fromUtf8(own->readAllStandardError())));
    QVERIFY(a.loginItem.registered);
}

QTEST_GUILESS_MAIN(TestControlAccess)
#include "tst_controlaccess.moc"
