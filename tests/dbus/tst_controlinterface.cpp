// The control interface and twinhollowctl against an application state exported on a private
// session bus. Machine A is exported; machine B, in the same process on the same in-memory
// network (real TLS on 127.0.0.1), is driven directly and plays the other computer.

#include "appfixture.h"

#include "app/notifications.h"

#include "control/controlprotocol.h"
#include "control/controlservice.h"
#include "core/pairingcode.h"
#include "core/transport.h"
#include "input/inputevent.h"
#include "twinhollow1adaptor.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QXmlStreamReader>

using namespace tw;
using namespace tw::test;

using Link = AppState::LinkState;
using Mode = AppState::ControlMode;

namespace {

// Exercises the control interface in two ways: with raw D-Bus calls from a second connection, and
// by running the command line client as a child process and comparing its exit code and output.
// init builds the two machines for each test, startA exports A's state on the session bus, and
// cleanup takes it all down in reverse. Service, machines and tests share one thread, so every
// wait for a reply or a client has to keep the event loop turning. Fields that imitate the system,
// such as the login item, are set on the machines directly, some of them before startA.
constexpr int bound = 10000;
// Used in startA, where both machines have to find each other and finish connecting; that is given
// more time than a single call.
constexpr int linkBound = 15000;
const QString ctlPath = QStringLiteral(TW_CTL);
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Splits a command at its spaces for the data tables, so it suits arguments that contain none
// themselves.
QStringList words(const char* text) {
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// A refusal as the client prints it.
QString err(const QString& text) {
    return QStringLiteral("twinhollowctl: ") + text + u'\n';
}

// The result of one client run. The codes the tests expect are 0 for success, 1 for wrong usage, 2
// when the program is not there or stops, 3 for a refusal, 4 for a time limit or an expired code
// and 5 for a cancelled or interrupted wait. -1 is none of these: it means that the client did not
// start or had to be killed, and err says which.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The PropertiesChanged signals of the interface, as a second client of the bus sees them.
class Recorder : public QObject {
    Q_OBJECT

  public:
    // One entry per signal, in order of arrival; several properties in one entry travelled
    // together.
    QList<QVariantMap> changes;

  public Q_SLOTS:
    // PropertiesChanged is shared by all interfaces of an object, so others are filtered out by
    // the first argument. The parameter types have to match the SLOT strings in the connect calls,
    // which are compared as text when the program runs.
    void onChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == control::interfaceName)
            changes << changed;
    }
};

// Interface members as (kind, name, type or argument signature, access) from introspection XML.
QSet<QString> members(const QString& xml) {
    QSet<QString> found;
    QXmlStreamReader reader(xml);
    // True between the start and the end of the control interface's element. It keeps the standard
    // interfaces, which a live object also describes, out of the set.
    bool inside = false;
    QString method;
    QString args;
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = a.value(QLatin1String("name")) == control::interfaceName;
        else if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
        if (!inside)
            continue;
        // A property has everything in its attributes and is noted at its start tag. A method is
        // noted at its end tag, since its arguments are child elements: a method m with an input x
        // of type s becomes "method m in:x:s".
        if (reader.isStartElement() && reader.name() == QLatin1String("property")) {
            found << QStringLiteral("property %1 %2 %3")
                         .arg(a.value(QLatin1String("name")), a.value(QLatin1String("type")),
                              a.value(QLatin1String("access")));
        } else if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            method = a.value(QLatin1String("name")).toString();
            args.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg") &&
                   !method.isEmpty()) {
            args += a.value(QLatin1String("direction")) + u':' + a.value(QLatin1String("name")) +
                    u':' + a.value(QLatin1String("type")) + u' ';
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            found << QStringLiteral("method %1 %2").arg(method, args.trimmed());
            // An empty name means no method is open. The arg elements of a signal that follows are
            // then passed over, and signals are compared by name alone.
            method.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("signal")) {
            found << QStringLiteral("signal %1").arg(a.value(QLatin1String("name")));
        }
    }
    return found;
}

} // namespace

class TestControlInterface : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void introspection_matchesShippedDescription();
    void adaptor_everyObservableMember_isProperty();
    void getAll_everyShippedProperty_inItsType();
    void propertiesChanged_afterCall_typedNewValues();
    void propertiesChanged_equalWrite_nothingSent();
    void call_refused_errorNameAndText_data();
    void call_refused_errorNameAndText();
    void secondStart_nameTaken_showPanelReachesFirst();

    void ctl_usage_exit1_data();
    void ctl_usage_exit1();
    void ctl_noProgram_exit2_data();
    void ctl_noProgram_exit2();
    void ctl_status_peopleAndJson();
    void ctl_hosts_listsShownHost();
    void ctl_pairJoin_data();
    void ctl_pairJoin();
    void ctl_pairJoinNoWait_silentHost_returnsWhileJoining();
    void ctl_pairShow_otherJoins_paired();
    void ctl_pairShow_cancelledElsewhere_exit5();
    void ctl_pairShow_expires_exit4();
    void ctl_pairShow_timeout_withdrawsCode();
    void ctl_pairShow_interrupted_withdrawsCode();
    void ctl_mode_data();
    void ctl_mode();
    void ctl_modeThis_peerRefuses_timesOut();
    void ctl_unpair_pairedAndNot();
    void ctl_login_onOffAndFailure();
    void ctl_clipboard_switchedAndReported();
    void ctl_notifications_switchedAndReported();
    void ctl_clipboard_unavailable_refused();
    void ctl_edge_switchedSidedAndReported();
    void ctl_edge_unavailable_refused();
    void ctl_shortcutRecord_pressedCollidingCancelled();
    void ctl_shortcutRecord_pressedAtOnce_reportsTheShortcut();
    void ctl_watch_printsChangesAndEndsWithProgram();

  private:
    // Builds and exports A (and builds B); paired makes them a connected pair.
    void startA(bool paired = false, std::optional<AppState::Intervals> intervals = {});
    void startB();
    void stopService();
    Run ctl(const QStringList& arguments, int boundMs = bound,
            const QProcessEnvironment* env = nullptr);
    // Returns with the client still running, for tests that act while it waits. The caller keeps
    // the pointer until finish has collected the result, as destroying a QProcess kills its
    // process.
    std::unique_ptr<QProcess> ctlStart(const QStringList& arguments);
    // Returns the output not yet read. A line taken earlier with readLine is missing from it.
    static Run finish(QProcess& process, int boundMs);
    QDBusMessage call(const QString& method, const QVariantList& arguments = {},
                      const QString& interface = control::interfaceName);
    // B shows a code and A lists B.
    QString bShowsCode();

    Machine& a() { return *a_; }
    Machine& b() { return *b_; }

    // Not a usable connection until initTestCase replaces it with the second one to the session
    // bus.
    QDBusConnection probe_{QString()};
    // Both machines are built on this object, so it is declared before them and cleanup drops it
    // after them.
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
    // Works on A's state, so it has to go before a_ does.
    std::unique_ptr<ControlService> service_;
};

void TestControlInterface::initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs a session bus (with-session.sh)");
    control::registerTypes();
    // A second connection: calls from it reach the service like any other client's.
    probe_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("probe"));
    QVERIFY(probe_.isConnected());
}

// QTest calls this before every test and every data row, so no pairing, setting or code carries
// over.
void TestControlInterface::init() {
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_);
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
}

// Runs after a failed test as well. The bus name has to be free again, because startA expects to
// become its owner the next time.
void TestControlInterface::cleanup() {
    stopService();
    a_.reset();
    b_.reset();
    discovery_.reset();
}

// The order matters. New intervals replace the whole machine, so anything set on a() before such a
// call is lost. Peers are stored before the start, to be there when the states come up. A is
// exported before B starts, and a paired start returns once both sides report the link, so the
// test begins from a settled state.
void TestControlInterface::startA(bool paired, std::optional<AppState::Intervals> intervals) {
    if (intervals) {
        a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"),
                                       *discovery_, *intervals);
    }
    if (paired) {
        // Each side stores the other's id and name together with what sessionKey returns, which
        // stands in for a pairing done earlier.
        a().storePeer({b().identity.id, b().identity.name, sessionKey()});
        b().storePeer({a().identity.id, a().identity.name, sessionKey()});
    }
    a().start();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QCOMPARE(ControlService::claimName(bus), ControlService::Claim::owned);
    service_ = std::make_unique<ControlService>(*a().state, bus);
    QVERIFY(service_->isExported());
    if (paired) {
        startB();
        QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, linkBound);
        QTRY_COMPARE_WITH_TIMEOUT(b().state->linkState(), Link::connected, linkBound);
    }
}

// Does nothing when B already runs, so bShowsCode can call it after a paired startA too.
void TestControlInterface::startB() {
    if (!b().state)
        b().start();
}

// The shared session connection outlives the service, so the name is given back explicitly. The
// watch test uses this to make the program look ended while its state lives on.
void TestControlInterface::stopService() {
    service_.reset();
    QDBusConnection::sessionBus().unregisterService(control::serviceName);
}

Run TestControlInterface::finish(QProcess& process, int boundMs) {
    // The program under test runs in this process: keep its event loop turning meanwhile.
    QSignalSpy finished(&process, &QProcess::finished);
    // A client that has already ended emits no further finished signal, so the wait is skipped for
    // it. One that outlasts the limit is killed and reported with -1, along with what it had
    // printed so far.
    if (process.state() != QProcess::NotRunning && !finished.wait(boundMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {-1, QString::fromUtf8(process.readAllStandardOutput()),
                QStringLiteral("timed out: ") + QString::fromUtf8(process.readAllStandardError())};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Runs the client to its end. Without env it inherits the environment of the test, including the
// address of the session bus.
Run TestControlInterface::ctl(const QStringList& arguments, int boundMs,
                              const QProcessEnvironment* env) {
    QProcess process;
    if (env)
        process.setProcessEnvironment(*env);
    process.start(ctlPath, arguments);
    // This wait does not turn the event loop, which is fine while it covers just the launch; a
    // call the client makes in the meantime is answered once finish waits.
    if (!process.waitForStarted(5000))
        return {-1, {}, QStringLiteral("did not start")};
    return finish(process, boundMs);
}

std::unique_ptr<QProcess> TestControlInterface::ctlStart(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->start(ctlPath, arguments);
    process->waitForStarted(5000);
    return process;
}

// Sends from probe_ and returns the reply as it is, an error message included, so that callers can
// look at its type, name and text.
QDBusMessage TestControlInterface::call(const QString& method, const QVariantList& arguments,
                                        const QString& interface) {
    QDBusMessage message = QDBusMessage::createMethodCall(control::serviceName, control::objectPath,
                                                          interface, method);
    message.setArguments(arguments);
    // Asynchronous: the service answers from this thread's event loop.
    QDBusPendingCallWatcher watcher(probe_.asyncCall(message, bound));
    QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
    // The reply may be in before the spy exists. Waiting for a signal that has passed would cost
    // the full ten seconds.
    if (!watcher.isFinished())
        done.wait(bound);
    return watcher.reply();
}

// Needs A to be started. It returns the code once A lists a host, so a join can follow at once.
QString TestControlInterface::bShowsCode() {
    startB();
    b().state->showPairingCode();
    const QString code = b().state->pairingCodeText();
    // On failure the QTRY macro executes a return without a value, which does not compile in a
    // function that returns a QString. The lambda gives it a void function to leave.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!a().state->pairingHosts().isEmpty(), bound); }();
    return code;
}

// ---- The interface --------------------------------------------------------------------------

void TestControlInterface::introspection_matchesShippedDescription() {
    startA();
    QFile file(QStringLiteral(TW_INTERFACE_XML));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QSet<QString> shipped = members(QString::fromUtf8(file.readAll()));
    // If the file did not parse or named another interface, the set would be empty and the
    // comparison would say little. The lower bound catches that.
    QVERIFY(shipped.size() > 20);

    const QDBusMessage reply = call(QStringLiteral("Introspect"), {},
                                    QStringLiteral("org.freedesktop.DBus.Introspectable"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QSet<QString> live = members(reply.arguments().value(0).toString());
    QCOMPARE(QStringList(live.cbegin(), live.cend()).join(u'\n').size() > 0, true);
    // The difference is taken both ways, so that a failure lists what one side has and the other
    // lacks.
    const QSet<QString> missing = shipped - live;
    const QSet<QString> extra = live - shipped;
    QVERIFY2(missing.isEmpty() && extra.isEmpty(),
             qPrintable(
                 QStringLiteral("only shipped: %1\nonly live: %2")
                     .arg(QStringList(missing.cbegin(), missing.cend()).join(QStringLiteral("; ")),
                          QStringList(extra.cbegin(), extra.cend()).join(QStringLiteral("; ")))));
}

void TestControlInterface::adaptor_everyObservableMember_isProperty() {
    QSet<QString> state;
    const QMetaObject& appMeta = AppState::staticMetaObject;
    for (int i = appMeta.propertyOffset(); i < appMeta.propertyCount(); ++i)
        state << QString::fromLatin1(appMeta.property(i).name());
    QSet<QString> exported;
    const QMetaObject& adaptorMeta = Twinhollow1Adaptor::staticMetaObject;
    for (int i = adaptorMeta.propertyOffset(); i < adaptorMeta.propertyCount(); ++i)
        exported << QString::fromLatin1(adaptorMeta.property(i).name());
    QCOMPARE(exported, state);
}

void TestControlInterface::getAll_everyShippedProperty_inItsType() {
    // Each value is the state's member converted by type: a conversion that failed or a member
    // the state lacks would travel as a default or not at all.
    a().loginItem.registered = true;
    startA();
    a().state->showPairingCode();
    QFile file(QStringLiteral(TW_INTERFACE_XML));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> shipped;
    for (const QString& member : members(QString::fromUtf8(file.readAll()))) {
        const QStringList parts = member.split(u' ');
        if (parts.front() == QLatin1String("property"))
            shipped.insert(parts.at(1), parts.at(2));
    }
    const QDBusMessage reply =
        call(QStringLiteral("GetAll"), {control::interfaceName}, propertiesInterface);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QCOMPARE(all.keys(), shipped.keys());
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QVariant& value = it.value();
        const QString signature =
            value.metaType() == QMetaType::fromType<QDBusArgument>()
                ? value.value<QDBusArgument>().currentSignature()
                : QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
        QVERIFY2(signature == shipped.value(it.key()), qPrintable(it.key() + u' ' + signature));
    }
    QCOMPARE(all.value(QStringLiteral("computerName")).toString(), QStringLiteral("Studio"));
    QCOMPARE(all.value(QStringLiteral("launchAtLogin")).toBool(), true);
    QCOMPARE(all.value(QStringLiteral("pairingPort")).toInt(), a().state->pairingPort());
    QVERIFY(a().state->pairingPort() > 0);
    QCOMPARE(all.value(QStringLiteral("pairingAddresses")).toStringList(),
             a().state->pairingAddresses());
    QCOMPARE(all.value(QStringLiteral("pairingExpiresAt")).toLongLong(),
             a().state->pairingExpiresAt()->toMSecsSinceEpoch());
    const control::HotkeyMap hotkeys =
        qdbus_cast<control::HotkeyMap>(all.value(QStringLiteral("hotkeys")));
    QCOMPARE(hotkeys.value(QStringLiteral("otherMac")),
             (control::HotkeyEntry{124, 1835008, QStringLiteral("⌃⌥⌘→")}));
}

void TestControlInterface::propertiesChanged_afterCall_typedNewValues() {
    startA();
    Recorder recorder;
    // Subscribed before the first call; a signal sent earlier would be lost to the recorder.
    QVERIFY(probe_.connect(control::serviceName, control::objectPath, propertiesInterface,
                           QStringLiteral("PropertiesChanged"), &recorder,
                           SLOT(onChanged(QString, QVariantMap, QStringList))));

    QCOMPARE(call(QStringLiteral("showPairingCode")).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.changes.isEmpty(), bound);
    // Code and expiry change together and travel in one signal.
    const QVariantMap first = recorder.changes.front();
    QCOMPARE(first.value(QStringLiteral("pairingCode")).toString(), a().state->pairingCodeText());
    // The type is checked apart from the value, because toLongLong would also convert a string or
    // a double. The expiry travels as a 64-bit count of milliseconds since the epoch.
    QCOMPARE(first.value(QStringLiteral("pairingExpiresAt")).metaType(),
             QMetaType::fromType<qlonglong>());
    QCOMPARE(first.value(QStringLiteral("pairingExpiresAt")).toLongLong(),
             a().state->pairingExpiresAt()->toMSecsSinceEpoch());

    // A container property: the hosts B shows, as a(ss).
    recorder.changes.clear();
    bShowsCode();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.changes.isEmpty() &&
                                 recorder.changes.back().contains(QStringLiteral("pairingHosts")),
                             bound);
    const QVariant hosts = recorder.changes.back().value(QStringLiteral("pairingHosts"));
    // A container arrives as a QDBusArgument, still marshalled, so its signature can be read
    // before qdbus_cast turns it into the typed list.
    QCOMPARE(hosts.value<QDBusArgument>().currentSignature(), QStringLiteral("a(ss)"));
    const control::HostList list = qdbus_cast<control::HostList>(hosts);
    QCOMPARE(list, (control::HostList{{b().identity.id, b().identity.name}}));

    // A pairing changes the peer (a{ss}) and ends the shown code.
    recorder.changes.clear();
    b().state->join(b().state->pairingHosts().front(), a().state->pairingCodeText());
    QTRY_VERIFY_WITH_TIMEOUT(a().state->peer().has_value(), bound);
    // The peer and the end of the code need not arrive in the same signal. Each round merges the
    // signals received so far into one map, where later values replace earlier ones, until the
    // peer is among them.
    QVariantMap merged;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 merged.clear();
                                 for (const QVariantMap& change : std::as_const(recorder.changes))
                                     merged.insert(change);
                                 return merged.contains(QStringLiteral("peer"));
                             }()),
                             bound);
    const QVariant peer = merged.value(QStringLiteral("peer"));
    QCOMPARE(peer.value<QDBusArgument>().currentSignature(), QStringLiteral("a{ss}"));
    const control::PeerMap peerMap = qdbus_cast<control::PeerMap>(peer);
    QCOMPARE(peerMap.value(QStringLiteral("id")), b().identity.id);
    QCOMPARE(peerMap.value(QStringLiteral("name")), b().identity.name);
    // The peer is stored with a key, which must not be readable on the bus.
    QVERIFY(!peerMap.contains(QStringLiteral("key")));
    QCOMPARE(merged.value(QStringLiteral("pairingCode")).toString(), QString());
}

// Shows that something is not sent without waiting for silence. Cancelling with no code on show
// must send nothing; the login switch after it is a real change. Signals from one sender arrive in
// order, so if the cancel had announced anything, it would stand in front of launchAtLogin.
void TestControlInterface::propertiesChanged_equalWrite_nothingSent() {
    startA();
    Recorder recorder;
    QVERIFY(probe_.connect(control::serviceName, control::objectPath, propertiesInterface,
                           QStringLiteral("PropertiesChanged"), &recorder,
                           SLOT(onChanged(QString, QVariantMap, QStringList))));
    // Nothing is shown: withdrawing changes nothing and must announce nothing.
    QCOMPARE(call(QStringLiteral("cancelPairingCode")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(call(QStringLiteral("setLaunchAtLogin"), {true}).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.changes.isEmpty(), bound);
    // The only key in the map, so the signal carries the changed property and no others.
    QCOMPARE(recorder.changes.front().keys(), QStringList{QStringLiteral("launchAtLogin")});
    QCOMPARE(recorder.changes.front().value(QStringLiteral("launchAtLogin")).toBool(), true);
}

// Each row fixes the D-Bus error name, which programs act on, and the text, which people read; a
// change to either shows up here.
void TestControlInterface::call_refused_errorNameAndText_data() {
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("join unknown id")
        << false << "join" << QVariantList{QStringLiteral("NOPE"), QStringLiteral("ABC234")}
        << control::errors::noSuchHost << "No pairing host with the id \"NOPE\" is listed.";
    QTest::newRow("unpair unpaired")
        << false << "unpair" << QVariantList{} << control::errors::notPaired
        << "This computer is not paired.";
    QTest::newRow("show code paired")
        << true << "showPairingCode" << QVariantList{} << control::errors::alreadyPaired
        << "This computer is already paired with Laptop. Unpair it first.";
    QTest::newRow("unknown mode")
        << false << "setControlMode" << QVariantList{QStringLiteral("sideways")}
        << control::errors::invalidArgument
        << "Unknown control mode \"sideways\"; the modes are separate, thisMac and peer.";
    QTest::newRow("unknown shortcut")
        << false << "startHotkeyRecording" << QVariantList{QStringLiteral("fast")}
        << control::errors::invalidArgument
        << "Unknown shortcut \"fast\"; the shortcuts are otherMac, thisMac and separate.";
}

void TestControlInterface::call_refused_errorNameAndText() {
    QFETCH(bool, paired);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, text);
    if (paired) {
        // Only A stores the peer and B is not started, so A is paired without being connected.
        // That is enough for the refusal, and "Laptop" in its text is the stored name.
        a().storePeer({b().identity.id, b().identity.name, sessionKey()});
    }
    startA();
    // Kept for the comparison at the end: a refused call must leave the mode and the pairing as
    // they were.
    const QString modeBefore = a().state->controlModeName();
    const QDBusMessage reply = call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    QCOMPARE(reply.errorMessage(), text);
    QCOMPARE(a().state->controlModeName(), modeBefore);
    QCOMPARE(a().state->isPaired(), paired);
}

void TestControlInterface::secondStart_nameTaken_showPanelReachesFirst() {
    startA();
    QSignalSpy shown(service_.get(), &ControlService::showPanelRequested);
    // probe_ is a different connection from the one that owns the name, so it stands for a second
    // start of the program. The claim reports taken, and the call that follows is how the second
    // start asks the first to show itself.
    QCOMPARE(ControlService::claimName(probe_), ControlService::Claim::taken);
    QCOMPARE(call(QStringLiteral("showPanel")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(shown.count(), 1);
    // The name stays with the first.
    QCOMPARE(QDBusConnection::sessionBus().interface()->serviceOwner(control::serviceName).value(),
             QDBusConnection::sessionBus().baseService());
}

// ---- The client -----------------------------------------------------------------------------

void TestControlInterface::ctl_usage_exit1_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{QStringLiteral("fly")};
    QTest::newRow("unknown mode") << QStringList{QStringLiteral("mode"), QStringLiteral("up")};
    QTest::newRow("join without code")
        << QStringList{QStringLiteral("pair"), QStringLiteral("join"), QStringLiteral("x")};
    QTest::newRow("login maybe") << QStringList{QStringLiteral("login"), QStringLiteral("maybe")};
    QTest::newRow("bad timeout") << QStringList{QStringLiteral("--timeout"), QStringLiteral("soon"),
                                                QStringLiteral("status")};
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--loud"), QStringLiteral("status")};
    QTest::newRow("status with an argument") << words("status now");
    QTest::newRow("pair show with an argument") << words("pair show ABC234");
    QTest::newRow("edge sideways") << words("edge sideways");
    QTest::newRow("shortcut without kind") << words("shortcut record");
    QTest::newRow("timeout over a day") << words("--timeout 90000 watch");
}

void TestControlInterface::ctl_usage_exit1() {
    QFETCH(QStringList, arguments);
    // Usage is judged before the bus is asked: no program runs here.
    const Run run = ctl(arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("--help")), qPrintable(run.err));
    QCOMPARE(run.out, QString());
}

void TestControlInterface::ctl_noProgram_exit2_data() {
    QTest::addColumn<bool>("noBus");
    QTest::newRow("name not owned") << false;
    QTest::newRow("no session bus") << true;
}

// startA is not called, so nobody owns the name. In the second row the bus address leads nowhere,
// set for the child process alone. Both cases have to look the same to the user.
void TestControlInterface::ctl_noProgram_exit2() {
    QFETCH(bool, noBus);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (noBus)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/bus"));
    const Run run = ctl({QStringLiteral("status")}, bound, &env);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: Twinhollow is not running.\n"));
}

void TestControlInterface::ctl_status_peopleAndJson() {
    a().loginItem.registered = true;
    startA();
    a().state->showPairingCode();
    const Run people = ctl({QStringLiteral("status")});
    QCOMPARE(people.exitCode, 0);
    const QStringList lines = people.out.split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("Computer: Studio")), qPrintable(people.out));
    QVERIFY(lines.contains(QStringLiteral("Peer: none")));
    QVERIFY(lines.contains(QStringLiteral("Link: unpaired")));
    QVERIFY(lines.contains(QStringLiteral("Mode: separate")));
    QVERIFY(lines.contains(QStringLiteral("Accessibility: granted")));
    QVERIFY(lines.contains(QStringLiteral("Launch at login: on")));
    QVERIFY(lines.contains(QStringLiteral("  otherMac: ⌃⌥⌘→")));
    QVERIFY(people.out.contains(QStringLiteral("Pairing code: ") + a().state->pairingCodeText()));

    const Run json = ctl({QStringLiteral("--json"), QStringLiteral("status")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(object.value(QStringLiteral("computerName")).toString(), QStringLiteral("Studio"));
    QVERIFY(object.value(QStringLiteral("peer")).isNull());
    QVERIFY(object.value(QStringLiteral("notice")).isNull());
    QCOMPARE(object.value(QStringLiteral("linkState")).toString(), QStringLiteral("unpaired"));
    QCOMPARE(object.value(QStringLiteral("controlMode")).toString(), QStringLiteral("separate"));
    QCOMPARE(object.value(QStringLiteral("launchAtLogin")).toBool(), true);
    QCOMPARE(object.value(QStringLiteral("pairingCode")).toString(), a().state->pairingCodeText());
    // Lists and numbers as pair show --json gives them.
    QCOMPARE(object.value(QStringLiteral("pairingPort")).toInt(-1), a().state->pairingPort());
    QCOMPARE(object.value(QStringLiteral("pairingAddresses")).toArray().toVariantList().size(),
             a().state->pairingAddresses().size());
    QCOMPARE(QDateTime::fromString(object.value(QStringLiteral("pairingExpiresAt")).toString(),
                                   Qt::ISODateWithMs),
             *a().state->pairingExpiresAt());
    const QJsonObject otherMac = object.value(QStringLiteral("hotkeys"))
                                     .toObject()
                                     .value(QStringLiteral("otherMac"))
                                     .toObject();
    QCOMPARE(otherMac.value(QStringLiteral("keyCode")).toInt(), 124);
    QCOMPARE(otherMac.value(QStringLiteral("modifiers")).toDouble(), 1835008.0);
    QCOMPARE(object.keys().size(), AppState::staticMetaObject.propertyCount() -
                                       AppState::staticMetaObject.propertyOffset());
}

void TestControlInterface::ctl_hosts_listsShownHost() {
    startA();
    // An empty list is a success with a message, not an error.
    const Run none = ctl({QStringLiteral("hosts")});
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QStringLiteral("No pairing hosts are listed.\n"));
    bShowsCode();
    const Run people = ctl({QStringLiteral("hosts")});
    QCOMPARE(people.exitCode, 0);
    // Name and id are separated by a tab. Either one is accepted by "pair join", as the rows of
    // the next test show.
    QCOMPARE(people.out, QStringLiteral("Laptop\tAAAA-B\n"));
    const Run json = ctl({QStringLiteral("hosts"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8())
                 .object()
                 .value(QStringLiteral("pairingHosts"))
                 .toArray(),
             (QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("AAAA-B")},
                                     {QStringLiteral("name"), QStringLiteral("Laptop")}}}));
}

// The code B will show is not known when the table is built, so the column holds a keyword that
// the test replaces later. "12" is no keyword and is passed on as it stands.
void TestControlInterface::ctl_pairJoin_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>(
        "code"); // "right", "typed" (lower case with a hyphen), "wrong", or literal
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("by name") << "Laptop"
                             << "right" << 0 << "Paired with Laptop.\n";
    QTest::newRow("by id, typed form") << "AAAA-B"
                                       << "typed" << 0 << "Paired with Laptop.\n";
    QTest::newRow("invalid code") << "Laptop"
                                  << "12" << 3 << err(AppState::errorInvalidCode);
    QTest::newRow("wrong code") << "Laptop"
                                << "wrong" << 3 << err(AppState::errorRejected);
    QTest::newRow("no such host")
        << "Desk"
        << "right" << 3
        << "twinhollowctl: No pairing host \"Desk\" is listed (twinhollowctl hosts lists them).\n";
}

void TestControlInterface::ctl_pairJoin() {
    QFETCH(QString, host);
    QFETCH(QString, code);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    startA();
    const QString shown = bShowsCode();
    // From a shown code ABC234, "typed" makes abc-234, which has to be accepted as the same code.
    // "wrong" takes AAAAAA, or BBBBBB should B happen to show AAAAAA, so it is well formed but
    // differs from the shown one.
    if (code == QLatin1String("right"))
        code = shown;
    else if (code == QLatin1String("typed"))
        code = shown.left(3).toLower() + u'-' + shown.mid(3).toLower();
    else if (code == QLatin1String("wrong"))
        code =
            shown == QLatin1String("AAAAAA") ? QStringLiteral("BBBBBB") : QStringLiteral("AAAAAA");
    const Run run = ctl({QStringLiteral("pair"), QStringLiteral("join"), host, code,
                         QStringLiteral("--timeout"), QStringLiteral("8")});
    QCOMPARE(run.exitCode, exitCode);
    // Success is reported on standard output and refusals on standard error.
    QCOMPARE(exitCode == 0 ? run.out : run.err, text);
    QCOMPARE(a().state->isPaired(), exitCode == 0);
    // B completes the pairing on its own side and may do so slightly later than A, so its state is
    // waited for.
    if (exitCode == 0)
        QTRY_VERIFY_WITH_TIMEOUT(b().state->isPaired(), bound);
}

void TestControlInterface::ctl_pairJoinNoWait_silentHost_returnsWhileJoining() {
    startA();
    // A host that takes the connection and never answers: the join runs to its time limit.
    QTcpServer silent;
    // The system completes connections to a listening socket even though nothing here accepts or
    // answers them, so the join neither fails at once nor succeeds.
    QVERIFY(silent.listen(QHostAddress(QHostAddress::LocalHost)));
    const int handle = discovery_->injectResult(
        BrowseResult{Endpoint{QStringLiteral("Silent"), Transport::pairingServiceType,
                              QStringLiteral("127.0.0.1"), silent.serverPort(), -1},
                     QMap<QString, QString>{{QStringLiteral("id"), QStringLiteral("CCCC-S")}}});
    // Withdraws the injected host when the test is left, also after a failed check, while
    // discovery_ still exists.
    const auto removeHost = qScopeGuard([&] { discovery_->removeResult(handle); });
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->pairingHosts().isEmpty(), bound);
    const Run run =
        ctl({QStringLiteral("--no-wait"), QStringLiteral("pair"), QStringLiteral("join"),
             QStringLiteral("Silent"), QStringLiteral("ABC234")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Pairing requested.\n"));
    // Returned with the attempt still under way, not at its end.
    QVERIFY(a().state->isJoining());
}

void TestControlInterface::ctl_pairShow_otherJoins_paired() {
    startA();
    startB();
    // The client prints the code as one line of JSON at once and a second object when the wait
    // ends. readLine takes the first, which leaves run.out below with the result alone.
    auto show =
        ctlStart({QStringLiteral("pair"), QStringLiteral("show"), QStringLiteral("--json")});
    QTRY_VERIFY_WITH_TIMEOUT(show->canReadLine(), bound);
    const QJsonObject shown = QJsonDocument::fromJson(show->readLine()).object();
    const QString code = shown.value(QStringLiteral("pairingCode")).toString();
    QCOMPARE(code, a().state->pairingCodeText());
    QCOMPARE(QDateTime::fromString(shown.value(QStringLiteral("pairingExpiresAt")).toString(),
                                   Qt::ISODateWithMs),
             *a().state->pairingExpiresAt());
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->pairingHosts().isEmpty(), bound);
    // B joins with the code taken from the client's output, so the test also shows that the
    // printed code works.
    b().state->join(b().state->pairingHosts().front(), code);
    const Run run = finish(*show, bound);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(result.value(QStringLiteral("result")).toString(), QStringLiteral("paired"));
    QCOMPARE(
        result.value(QStringLiteral("peer")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("Laptop"));
}

void TestControlInterface::ctl_pairShow_cancelledElsewhere_exit5() {
    startA();
    auto show = ctlStart({QStringLiteral("pair"), QStringLiteral("show")});
    QTRY_VERIFY_WITH_TIMEOUT(a().state->pairingCode().has_value(), bound);
    QTRY_VERIFY_WITH_TIMEOUT(show->canReadLine(), bound);
    // "Pairing code: " has 14 characters, the code 6 and the space after it 1, which makes 21. The
    // rest of the line, with the expiry time, differs from run to run.
    QCOMPARE(QString::fromUtf8(show->readLine()).left(21),
             QStringLiteral("Pairing code: ") + a().state->pairingCodeText() + u' ');
    // A second client withdraws the code while the first still waits. The first has to notice this
    // from the state and end with 5, distinct from an expiry, which ends with 4.
    const Run cancel = ctl({QStringLiteral("pair"), QStringLiteral("cancel")});
    QCOMPARE(cancel.exitCode, 0);
    QCOMPARE(cancel.out, QStringLiteral("Pairing code withdrawn.\n"));
    const Run run = finish(*show, bound);
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: The pairing code was withdrawn.\n"));
    // Nothing left to withdraw.
    QCOMPARE(ctl({QStringLiteral("pair"), QStringLiteral("cancel")}).out,
             QStringLiteral("No pairing code was shown.\n"));
}

void TestControlInterface::ctl_pairShow_expires_exit4() {
    AppState::Intervals intervals = fastIntervals();
    // The code expires by itself after this short lifetime, well before the client is given up on.
    // startA builds A anew to apply the intervals.
    intervals.pairingCodeLifetime = 1.5;
    startA(false, intervals);
    const Run run = ctl({QStringLiteral("pair"), QStringLiteral("show")});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: The pairing code expired.\n"));
    QVERIFY(!a().state->pairingCode());
}

// Here the client's own limit ends the wait, not the lifetime of the code. It exits with 4 as for
// an expiry but with another message, and it has to take the code back before it ends.
void TestControlInterface::ctl_pairShow_timeout_withdrawsCode() {
    startA();
    const Run run = ctl({QStringLiteral("pair"), QStringLiteral("show"),
                         QStringLiteral("--timeout"), QStringLiteral("0.5")});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err,
             QStringLiteral(
                 "twinhollowctl: No pairing within the time limit; the code was withdrawn.\n"));
    QVERIFY(!a().state->pairingCode());

    // With --no-wait the client ends while the code stays on show. The expected text uses the code
    // that the state still holds after the client is gone.
    const Run noWait =
        ctl({QStringLiteral("pair"), QStringLiteral("show"), QStringLiteral("--no-wait")});
    QCOMPARE(noWait.exitCode, 0);
    QVERIFY(noWait.out.startsWith(QStringLiteral("Pairing code: ") + a().state->pairingCodeText() +
                                  QStringLiteral(" (expires at ")));
}

void TestControlInterface::ctl_pairShow_interrupted_withdrawsCode() {
    startA();
    auto show = ctlStart({QStringLiteral("pair"), QStringLiteral("show")});
    // Waiting for the first line makes sure that the code is out before the client is stopped;
    // otherwise there would be nothing to withdraw.
    QTRY_VERIFY_WITH_TIMEOUT(show->canReadLine(), bound);
    QVERIFY(a().state->pairingCode().has_value());
    // On Unix this sends SIGTERM. The client has to catch it, as the code would otherwise stay on
    // show with nobody waiting for it.
    show->terminate();
    const Run run = finish(*show, bound);
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: Interrupted.\n"));
    QVERIFY(!a().state->pairingCode());
}

// setUp is a keyword that ctl_mode turns into a condition or a starting mode. modeAfter is A's
// mode by its internal name: the command says "other" where the state says "peer", and "this"
// where it says "thisMac".
void TestControlInterface::ctl_mode_data() {
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QString>("setUp"); // what happens to A before the command
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("modeAfter");
    const QString driving = QStringLiteral("Mode: other (this computer drives the other one)\n");
    QTest::newRow("other, connected")
        << true << "" << words("mode other") << 0 << driving << "peer";
    QTest::newRow("other, not connected") << false << "" << words("mode other") << 3
                                          << "twinhollowctl: The other computer is not connected.\n"
                                          << "separate";
    // Both this row and the next expect the notice of AppState as the client's message, and the
    // mode to stay separate.
    QTest::newRow("other, secure input") << true << "secure" << words("mode other") << 3
                                         << err(AppState::noticeSecureInput) << "separate";
    QTest::newRow("other, no tap") << true << "notap" << words("mode other") << 3
                                   << err(AppState::noticeNoAccessibility) << "separate";
    QTest::newRow("this, peer hands over") << true << "" << words("mode this") << 0
                                           << "Mode: this (the other computer drives this one)\n"
                                           << "thisMac";
    // The other computer refuses (secure input there), so only the request is made.
    QTest::newRow("this, no wait") << true << "peersecure" << words("mode this --no-wait --json")
                                   << 0 << "{\"requested\":\"thisMac\"}\n"
                                   << "separate";
    QTest::newRow("separate, from driving")
        << true << "driving" << words("mode separate") << 0 << "Mode: separate\n"
        << "separate";
    QTest::newRow("separate, from driven") << true << "driven" << words("--json mode separate") << 0
                                           << "{\"controlMode\":\"separate\"}\n"
                                           << "separate";
}

void TestControlInterface::ctl_mode() {
    QFETCH(bool, paired);
    QFETCH(QString, setUp);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(QString, modeAfter);
    // The missing tap has to be in place before A starts. The secure input conditions below are
    // switched on once the pair is connected.
    if (setUp == QLatin1String("notap"))
        a().events.tapAllowed = false;
    startA(paired);
    if (setUp == QLatin1String("secure"))
        a().events.secureInput = true;
    if (setUp == QLatin1String("peersecure"))
        b().events.secureInput = true;
    // The starting mode is set through the state, and the test waits for the other machine to
    // follow. The command then meets a settled pair, not one halfway through a switch.
    if (setUp == QLatin1String("driving")) {
        a().state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, bound);
    }
    if (setUp == QLatin1String("driven")) {
        b().state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, bound);
    }
    const Run run = ctl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(exitCode == 0 ? run.out : run.err, text);
    if (!modeAfter.isEmpty())
        QCOMPARE(a().state->controlModeName(), modeAfter);
    // Driving the other computer takes two: A's mode alone would not show that B accepted the role
    // of the driven one.
    if (modeAfter == QLatin1String("peer"))
        QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, bound);
}

// "mode this" is a request that the other computer has to grant. B refuses because of its secure
// input, and A is left to wait for a switch that does not come, so the client ends with 4, not
// with the 3 of a refusal. The reason appears as a notice on B, and A stays in separate mode.
void TestControlInterface::ctl_modeThis_peerRefuses_timesOut() {
    startA(true);
    b().events.secureInput = true;
    const Run run = ctl({QStringLiteral("mode"), QStringLiteral("this"),
                         QStringLiteral("--timeout"), QStringLiteral("1")});
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err,
             QStringLiteral(
                 "twinhollowctl: The other computer did not switch within the time limit.\n"));
    QCOMPARE(b().state->notice(), std::optional<QString>(AppState::noticeSecureInput));
    QCOMPARE(a().state->controlMode(), Mode::separate);
}

void TestControlInterface::ctl_unpair_pairedAndNot() {
    startA(true);
    const Run run = ctl({QStringLiteral("unpair")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Unpaired from Laptop.\n"));
    QVERIFY(!a().state->isPaired());
    // B learns of the unpairing from A over the network, so its state follows later than A's.
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->isPaired(), bound);

    const Run again = ctl({QStringLiteral("unpair")});
    // Exit code 3, not 1: the command is well formed, but the state does not allow it.
    QCOMPARE(again.exitCode, 3);
    QCOMPARE(again.err, QStringLiteral("twinhollowctl: This computer is not paired.\n"));
}

void TestControlInterface::ctl_login_onOffAndFailure() {
    startA();
    Run run = ctl({QStringLiteral("login"), QStringLiteral("on")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Launch at login: on\n"));
    QVERIFY(a().loginItem.registered);
    run = ctl({QStringLiteral("login"), QStringLiteral("off"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"launchAtLogin\":false}\n"));
    QVERIFY(!a().loginItem.registered);

    // From here on the fake login item fails with this text. The client has to print the notice
    // with the cause appended, and the state must not claim that the switch worked.
    a().loginItem.failure = QStringLiteral("the autostart folder is read-only");
    run = ctl({QStringLiteral("login"), QStringLiteral("on")});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: ") + AppState::noticeLaunchAtLoginFailed +
                          QStringLiteral("the autostart folder is read-only\n"));
    QVERIFY(!a().state->launchAtLogin());
}

void TestControlInterface::ctl_notifications_switchedAndReported() {
    startA();
    Run run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Notifications: on")));
    run = ctl({QStringLiteral("notifications"), QStringLiteral("off")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Notifications: off\n"));
    QVERIFY(!a().state->notifications());
    QCOMPARE(a().settings.value(Notifications::settingsKey).toBool(), false);
    run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Notifications: off")));
    run = ctl({QStringLiteral("notifications"), QStringLiteral("on"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"notifications\":true}\n"));
    QVERIFY(a().state->notifications());
    run = ctl({QStringLiteral("notifications"), QStringLiteral("maybe")});
    QCOMPARE(run.exitCode, 1);
}

void TestControlInterface::ctl_clipboard_switchedAndReported() {
    a().withClipboard = true;
    startA();
    Run run = ctl({QStringLiteral("clipboard"), QStringLiteral("off")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Clipboard sharing: off\n"));
    QVERIFY(!a().state->clipboardSharing());
    run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Clipboard sharing: off")));
    run = ctl({QStringLiteral("clipboard"), QStringLiteral("on"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"clipboardSharing\":true}\n"));
    QVERIFY(a().state->clipboardSharing());
    QCOMPARE(a().settings.value(AppState::clipboardSharingKey).toBool(), true);
    run = ctl({QStringLiteral("clipboard"), QStringLiteral("maybe")});
    QCOMPARE(run.exitCode, 1);

    run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Primary selection sharing: off")));
    run = ctl({QStringLiteral("clipboard"), QStringLiteral("primary"), QStringLiteral("on")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Primary selection sharing: on\n"));
    QVERIFY(a().state->primarySelectionSharing());
    QCOMPARE(a().settings.value(AppState::primarySelectionKey).toBool(), true);
    run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Primary selection sharing: on")));
    run = ctl({QStringLiteral("clipboard"), QStringLiteral("primary"), QStringLiteral("off"),
               QStringLiteral("--json")});
    QCOMPARE(run.out, QStringLiteral("{\"primarySelectionSharing\":false}\n"));
    QVERIFY(!a().state->primarySelectionSharing());
    run = ctl({QStringLiteral("clipboard"), QStringLiteral("primary")});
    QCOMPARE(run.exitCode, 1);
}

void TestControlInterface::ctl_clipboard_unavailable_refused() {
    startA();
    const QString unavailable =
        QStringLiteral("twinhollowctl: Clipboard sharing is unavailable on this desktop.\n");
    for (const QStringList& args : {QStringList{QStringLiteral("clipboard"), QStringLiteral("on")},
                                    QStringList{QStringLiteral("clipboard"),
                                                QStringLiteral("primary"), QStringLiteral("on")}}) {
        const Run run = ctl(args);
        QCOMPARE(run.exitCode, 3);
        QCOMPARE(run.err, unavailable);
    }
    const Run run = ctl({QStringLiteral("status")});
    const QStringList lines = run.out.split(u'\n');
    QVERIFY(lines.contains(QStringLiteral("Clipboard sharing: unavailable on this desktop")));
    QVERIFY(!run.out.contains(QStringLiteral("Primary selection")));
}

// Switching and side are separate settings of one command. "edge above" changes and reports the
// side alone, and the status afterwards still says on, so setting a side does not turn switching
// off.
void TestControlInterface::ctl_edge_switchedSidedAndReported() {
    a().withEdgeWatch = true;
    startA();
    Run run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Edge switching: off")));
    run = ctl({QStringLiteral("edge"), QStringLiteral("on")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("Edge switching: on\n"));
    QVERIFY(a().state->edgeSwitching());
    run = ctl({QStringLiteral("edge"), QStringLiteral("above"), QStringLiteral("--json")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("{\"edgeSide\":\"above\"}\n"));
    QCOMPARE(a().settings.value(AppState::edgeSideKey).toString(), QStringLiteral("above"));
    run = ctl({QStringLiteral("status")});
    QVERIFY(
        run.out.split(u'\n').contains(QStringLiteral("Edge switching: on, other computer above")));
    // An unknown side is wrong usage and ends with 1, unlike the 3 for a desktop where switching
    // is unavailable.
    run = ctl({QStringLiteral("edge"), QStringLiteral("behind")});
    QCOMPARE(run.exitCode, 1);
}

// withEdgeWatch is left unset, so A has no means to watch the screen edge. The refusal and the
// status have to give the same reason.
void TestControlInterface::ctl_edge_unavailable_refused() {
    startA();
    Run run = ctl({QStringLiteral("edge"), QStringLiteral("on")});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: Edge switching is unavailable: ") +
                          AppState::edgeUnavailableDesktop + u'\n');
    QVERIFY(!a().state->edgeSwitching());
    run = ctl({QStringLiteral("status")});
    QVERIFY(run.out.split(u'\n').contains(QStringLiteral("Edge switching: unavailable: ") +
                                          AppState::edgeUnavailableDesktop));
}

void TestControlInterface::ctl_shortcutRecord_pressedCollidingCancelled() {
    startA();
    // Delivers a full key stroke to A as if it came from the keyboard. Both events carry the
    // modifier flags, so the combination is still held when the key goes up.
    const auto press = [this](std::uint16_t keyCode, std::uint64_t flags) {
        InputEvent down = InputEvent::keyboard(keyCode, true);
        down.flags = flags;
        InputEvent up = InputEvent::keyboard(keyCode, false);
        up.flags = flags;
        a().events.deliver(down);
        a().events.deliver(up);
    };
    const QStringList record{QStringLiteral("shortcut"), QStringLiteral("record"),
                             QStringLiteral("thisMac")};

    // A new combination: Control-Shift-Command-K.
    auto recording = ctlStart(record);
    // The client takes a moment to start and make its call. Keys pressed before the recording has
    // begun would not be recorded.
    QTRY_VERIFY_WITH_TIMEOUT(a().state->recordingHotkey().has_value(), bound);
    press(40, 0x140000 | 0x20000);
    Run run = finish(*recording, bound);
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
    const QString display = a().state->hotkeyMap()
                                .value(QStringLiteral("thisMac"))
                                .toMap()
                                .value(QStringLiteral("display"))
                                .toString();
    // Only the end of the output is compared, which leaves room for lines printed while the client
    // waited for the keys.
    QVERIFY(run.out.endsWith(QStringLiteral("thisMac: ") + display + u'\n'));

    // The combination of otherMac: refused with the notice.
    recording = ctlStart(record);
    QTRY_VERIFY_WITH_TIMEOUT(a().state->recordingHotkey().has_value(), bound);
    // Key 124 with 0x1C0000 is what otherMac already uses; ctl_status_peopleAndJson reads the same
    // pair from the status, there as 1835008.
    press(124, 0x1C0000);
    run = finish(*recording, bound);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: ") + a().state->noticeText() + u'\n');
    QVERIFY(a().state->noticeText().endsWith(AppState::noticeShortcutTaken));

    // Stopped by another client.
    recording = ctlStart(record);
    QTRY_VERIFY_WITH_TIMEOUT(a().state->recordingHotkey().has_value(), bound);
    // Sent by a second client. The waiting one ends with 5 and no shortcut is reported.
    QCOMPARE(ctl({QStringLiteral("shortcut"), QStringLiteral("cancel")}).exitCode, 0);
    run = finish(*recording, bound);
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.err, QStringLiteral("twinhollowctl: Recording was cancelled.\n"));
}

void TestControlInterface::ctl_shortcutRecord_pressedAtOnce_reportsTheShortcut() {
    startA();
    // The combination is pressed as soon as recording starts: the recording has ended by the
    // time the client reads the state back after its call.
    QObject context;
    // Tied to context, a local object, so the connection and a pending timer end with the test.
    // The signal also fires when recording stops, which is why the handler first looks whether one
    // is under way.
    connect(a().state.get(), &AppState::recordingHotkeyChanged, &context, [this, &context] {
        if (!a().state->recordingHotkey())
            return;
        // The signal comes from within the call that starts the recording. A timer of zero puts
        // the key press off until control is back in the event loop, still ahead of most of what
        // the client does next.
        QTimer::singleShot(0, &context, [this] {
            InputEvent down = InputEvent::keyboard(40, true);
            down.flags = 0x140000 | 0x20000;
            InputEvent up = InputEvent::keyboard(40, false);
            up.flags = down.flags;
            a().events.deliver(down);
            a().events.deliver(up);
        });
    });
    const Run run =
        ctl({QStringLiteral("shortcut"), QStringLiteral("record"), QStringLiteral("thisMac")});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u' ' + run.err));
    const QString display = a().state->hotkeyMap()
                                .value(QStringLiteral("thisMac"))
                                .toMap()
                                .value(QStringLiteral("display"))
                                .toString();
    // With an empty display the check below would accept a line that names no shortcut at all.
    QVERIFY(!display.isEmpty());
    QVERIFY(run.out.endsWith(QStringLiteral("thisMac: ") + display + u'\n'));
}

void TestControlInterface::ctl_watch_printsChangesAndEndsWithProgram() {
    startA();
    auto people = ctlStart({QStringLiteral("watch")});
    auto json = ctlStart({QStringLiteral("watch"), QStringLiteral("--json")});
    // Both subscribed once they can see a change; the first change may precede that, so
    // changes are made until each has printed one.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 // Each round flips the setting, so there is a real change to
                                 // announce; setting the same value again would send nothing. The
                                 // loop ends when both clients have printed a line.
                                 a().state->setLaunchAtLogin(!a().state->launchAtLogin());
                                 return people->canReadLine() && json->canReadLine();
                             }()),
                             bound);
    QVERIFY(QString::fromUtf8(people->readLine()).startsWith(QStringLiteral("launchAtLogin: ")));
    const QJsonObject first = QJsonDocument::fromJson(json->readLine()).object();
    QCOMPARE(first.keys(), QStringList{QStringLiteral("launchAtLogin")});
    // Drops what the further flips printed, so the next line can be the one about the pairing
    // code.
    people->readAll();
    json->readAll();

    a().state->showPairingCode();
    const QString code = a().state->pairingCodeText();
    QTRY_VERIFY_WITH_TIMEOUT(json->canReadLine(), bound);
    const QJsonObject shown = QJsonDocument::fromJson(json->readLine()).object();
    QCOMPARE(shown.value(QStringLiteral("pairingCode")).toString(), code);
    QVERIFY(shown.value(QStringLiteral("pairingExpiresAt")).isString());
    // peek leaves the output in the buffer, so the readAll below still gets the line with the code
    // as well as the one with the expiry.
    QTRY_VERIFY_WITH_TIMEOUT(
        people->bytesAvailable() > 0 && people->peek(4096).contains("pairingExpiresAt"), bound);
    QVERIFY(QString::fromUtf8(people->readAll()).contains(QStringLiteral("pairingCode: ") + code));

    // An interrupted watch ends normally.
    json->terminate();
    // Ending a watch is the normal way to leave it, hence 0, while an interrupted "pair show" ends
    // with 5.
    QCOMPARE(finish(*json, bound).exitCode, 0);

    // The client still running sees the program leave the bus and has to end by itself with 2, the
    // code for a program that is not there.
    stopService();
    const Run ended = finish(*people, bound);
    QCOMPARE(ended.exitCode, 2);
    QCOMPARE(ended.err, QStringLiteral("twinhollowctl: Twinhollow stopped.\n"));
}

QTEST_GUILESS_MAIN(TestControlInterface)
#include "tst_controlinterface.moc"
