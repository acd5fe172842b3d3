// Pairing management of the application state: two unpaired machines on one in-memory
// network, pairing over real TLS on 127.0.0.1.

#include "appfixture.h"

#include "core/channel.h"
#include "core/pairingcode.h"
#include "core/transport.h"
#include "link/pairinghost.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace tw;
using namespace tw::test;

using Link = AppState::LinkState;

namespace {

// Milliseconds. QTRY macros poll and go on as soon as the condition holds, so a generous bound
// costs time in a failing run and not in a passing one.
constexpr int bound = 10000;

// Connections as usual, but no port can be listened on.
class NoListenNetwork final : public Network {
  public:
    // The wrapped network is held by reference and has to outlive this one.
    explicit NoListenNetwork(Network& inner) : inner_(inner) {}
    std::unique_ptr<Connection> connection(const Endpoint& to,
                                           const TransportParameters& parameters) override {
        return inner_.connection(to, parameters);
    }
    // Fails the way a real network does when the port is taken: a null listener, with the reason
    // in error if the caller passed one. The text of that reason ends up in pairingError().
    std::unique_ptr<Listener> listener(const TransportParameters&, NetError* error) override {
        if (error)
            *error = NetError{98, QStringLiteral("Address already in use")};
        return nullptr;
    }

  private:
    Network& inner_;
};

// The host B shows, as A's joiner lists it.
std::optional<PairingJoiner::Host> listed(Machine& joiner, const Machine& host) {
    // Matched by id and not by name. An empty result while the service has not turned up yet lets
    // QTRY_VERIFY poll this function before the host is dereferenced.
    for (const PairingJoiner::Host& candidate : joiner.state->pairingHosts()) {
        if (candidate.id == host.identity.id)
            return candidate;
    }
    return std::nullopt;
}

// "ABC234" typed as "abc-234".
QString typedForm(const QString& code) {
    // The joiner has to undo the lower case and the hyphen, so each test that goes through
    // pairBoth covers that too.
    return code.left(3).toLower() + u'-' + code.mid(3).toLower();
}

} // namespace

// The machines in a_ and b_ are built unstarted for each test, so a test can first preset the
// settings, the keychain, the login item or the network, or put a machine with other intervals in
// place of a_.
class TestAppStatePairing : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void start_noStoredPeer_browsesForHosts();
    void showPairingCode_twice_replacesHostAndCode();
    void showPairingCode_expires_clearsCodeAndKeepsError();
    void showPairingCode_cannotListen_startErrorText();
    void join_lowerCaseHyphenatedCode_pairsBothAndStartsLink();
    void join_invalidCode_errorAndNoAttempt_data();
    void join_invalidCode_errorAndNoAttempt();
    void join_wrongCode_rejectedText();
    void join_hostNeverAnswers_timeoutText();
    void join_answerIsNotPairAccept_protocolErrorText();
    void showPairingCode_tooManyWrongCodes_withdrawnText();
    void pairing_whileCodeShown_withdrawsCodeStopsJoinerAndSearches();
    void pairing_launchAtLoginAlreadyOn_notRegisteredAgain();
    void pairing_launchAtLoginFails_noticeAndStaysOff();
    void pairing_peerCannotBeStored_noticeAndPairedForThisRun();
    void pairing_peerCannotBeStored_noticeGoneOnUnpair();
    void joinResult_afterPeerStored_ignored();
    void unpair_connected_otherForgetsAtOnceThisOneLater();
    void unpairReceived_whileDriving_controlBackToSeparate();
    void start_unreadablePeerRecord_leftUntouched();
    void joinAddress_noDiscovery_pairsStoresAddressAndLinks();
    void joinListedHost_linkNeverFound_linksAtOnceByThePairingAddress();
    void joinAddress_badAddress_textAndNoAttempt_data();
    void joinAddress_badAddress_textAndNoAttempt();
    void joinAddress_closedPort_refusedText();
    void ports_badSetting_defaultTaken();
    void discoveryRunning_followsTheDiscoveryService();
    void start_keyringLocked_peerLoadedOnceUnlocked();

  private:
    // B shows a code; A joins it with the code as typed.
    void pairBoth();
    Machine& a() { return *a_; }
    Machine& b() { return *b_; }

    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
};

void TestAppStatePairing::init() {
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_);
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
}

void TestAppStatePairing::cleanup() {
    a_.reset();
    b_.reset();
    discovery_.reset();
}

// Drives a whole pairing: both start, B shows a code, A waits until discovery lists B and joins.
// The two sides store their peer independently, so the last wait covers both. A failed check
// returns from this helper and not from the calling test.
void TestAppStatePairing::pairBoth() {
    a().start();
    b().start();
    b().state->showPairingCode();
    QVERIFY(b().state->pairingCode());
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    a().state->join(*listed(a(), b()), typedForm(*b().state->pairingCode()));
    QTRY_VERIFY_WITH_TIMEOUT(a().state->peer() && b().state->peer(), bound);
}

void TestAppStatePairing::start_noStoredPeer_browsesForHosts() {
    AppState& state = a().start();
    QVERIFY(!state.peer());
    QCOMPARE(state.linkState(), Link::unpaired);
    QVERIFY(state.joiner().isBrowsing());
    QCOMPARE(discovery_->browserCount(Transport::pairingServiceType), 1);
}

void TestAppStatePairing::showPairingCode_twice_replacesHostAndCode() {
    AppState& state = a().start();
    QSignalSpy codeSpy(&state, &AppState::pairingCodeChanged);
    state.showPairingCode();
    QVERIFY(state.pairingCode());
    QVERIFY(state.pairingExpiresAt());
    QVERIFY(PairingCode::isValid(*state.pairingCode()));
    const QString first = *state.pairingCode();
    // The code is there when the call returns; the advertisement may follow later through the
    // event loop, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(discovery_->advertiserCount(Transport::pairingServiceType), 1, bound);

    state.showPairingCode();
    QVERIFY(state.pairingCode());
    QVERIFY(state.isPairingHostRunning());
    // One pairing service: the first host was stopped.
    QTRY_COMPARE_WITH_TIMEOUT(discovery_->advertiserCount(Transport::pairingServiceType), 1, bound);
    if (*state.pairingCode() != first) // a repeat of the random code is possible, if unlikely
        QCOMPARE(codeSpy.count(), 3);  // set, cleared, set again

    // Cancelling clears the code and its expiry together and at once; the advertisement is given
    // time to go.
    state.cancelPairingCode();
    QVERIFY(!state.pairingCode());
    QVERIFY(!state.pairingExpiresAt());
    QTRY_COMPARE_WITH_TIMEOUT(discovery_->advertiserCount(Transport::pairingServiceType), 0, bound);
}

void TestAppStatePairing::showPairingCode_expires_clearsCodeAndKeepsError() {
    AppState::Intervals intervals = fastIntervals();
    // Seconds; far below the bound, so the code runs out while the test waits.
    intervals.pairingCodeLifetime = 0.3;
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_,
                                   intervals);
    AppState& state = a().start();
    state.showPairingCode();
    QVERIFY(state.pairingCode());
    state.join(PairingJoiner::Host{}, QStringLiteral("ABC")); // an error to keep
    QCOMPARE(state.pairingError(), AppState::errorInvalidCode);
    // Running out is no failure: the code, its expiry and the host go, and the error set before
    // stays. Compare the withdrawal after too many wrong codes, which does set an error.
    QTRY_VERIFY_WITH_TIMEOUT(!state.pairingCode(), bound);
    QVERIFY(!state.pairingExpiresAt());
    QVERIFY(!state.isPairingHostRunning());
    QCOMPARE(state.pairingError(), AppState::errorInvalidCode);
}

void TestAppStatePairing::showPairingCode_cannotListen_startErrorText() {
    // Wraps A's own network, so dialling still works and just listening fails. It is put in place
    // before start(), so the state runs on it from the beginning.
    NoListenNetwork network(a().network);
    a().realNetwork = &network;
    AppState& state = a().start();
    state.showPairingCode();
    QCOMPARE(state.pairingError(),
             QStringLiteral("Could not start pairing: Address already in use"));
    QVERIFY(!state.pairingCode());
    QVERIFY(!state.pairingExpiresAt());
    QVERIFY(!state.isPairingHostRunning());
    // No listener, no service: a joiner must not be offered a host that cannot be reached.
    QCOMPARE(discovery_->advertiserCount(Transport::pairingServiceType), 0);
    a().state.reset(); // before the network it was given
}

void TestAppStatePairing::join_lowerCaseHyphenatedCode_pairsBothAndStartsLink() {
    pairBoth();
    QCOMPARE(a().state->peer()->id, b().identity.id);
    QCOMPARE(a().state->peer()->name, QStringLiteral("Laptop"));
    QCOMPARE(b().state->peer()->id, a().identity.id);
    QCOMPARE(a().state->peer()->key, b().state->peer()->key);
    QCOMPARE(a().state->peer()->key.size(), 32);
    QVERIFY(!a().state->isJoining());
    QVERIFY(!a().state->pairingError());
    QVERIFY(!b().state->pairingCode());
    // Both records survive a restart.
    QCOMPARE(a().storedPeer(), a().state->peer());
    QCOMPARE(b().storedPeer(), b().state->peer());
    // Launch at login switched on, on both sides.
    QVERIFY(a().state->launchAtLogin());
    QVERIFY(b().state->launchAtLogin());
    QCOMPARE(a().loginItem.registerCalls, 1);
    QCOMPARE(b().loginItem.registerCalls, 1);
    // Nothing asks for the link here; pairing itself starts it, and browsing for hosts ends.
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->linkState(), Link::connected, bound);
    QVERIFY(!a().state->joiner().isBrowsing());
    QVERIFY(!b().state->joiner().isBrowsing());
}

void TestAppStatePairing::join_invalidCode_errorAndNoAttempt_data() {
    QTest::addColumn<QString>("code");
    // One short of the six a code has. The next row has the right length and fails on its last
    // letter alone, and the empty code is what a field left blank gives.
    QTest::newRow("five characters") << QStringLiteral("ABC23");
    QTest::newRow("letter O") << QStringLiteral("ABCDEO");
    QTest::newRow("empty") << QString();
}

void TestAppStatePairing::join_invalidCode_errorAndNoAttempt() {
    QFETCH(QString, code);
    AppState& state = a().start();
    // Counts changes, so even a short flicker of isJoining to true and back would show, as 2.
    QSignalSpy joining(&state, &AppState::isJoiningChanged);
    state.join(PairingJoiner::Host{QStringLiteral("X"), QStringLiteral("X"), {}}, code);
    QCOMPARE(state.pairingError(), AppState::errorInvalidCode);
    QVERIFY(!state.isJoining());
    QCOMPARE(joining.count(), 0);
    QVERIFY(!state.joiner().isJoining());
}

void TestAppStatePairing::join_wrongCode_rejectedText() {
    a().start();
    b().start();
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    // The shown code is random and might be AAAAAA itself, so the wrong one is picked to differ.
    // Both candidates are well formed; the join therefore gets past the local check and is turned
    // down by the host.
    const QString wrong = *b().state->pairingCode() == QStringLiteral("AAAAAA")
                              ? QStringLiteral("BBBBBB")
                              : QStringLiteral("AAAAAA");
    a().state->join(*listed(a(), b()), wrong);
    // The outcome comes in through the event loop, so directly after the call the attempt is still
    // open.
    QVERIFY(a().state->isJoining());
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->isJoining(), bound);
    QCOMPARE(a().state->pairingError(), AppState::errorRejected);
    QVERIFY(!a().state->peer());
    QVERIFY(b().state->pairingCode()); // the host keeps waiting
}

void TestAppStatePairing::join_hostNeverAnswers_timeoutText() {
    AppState::Intervals intervals = fastIntervals();
    // Seconds, against a bound of 10, so the joiner's own limit ends the attempt and not the
    // test's.
    intervals.joinTimeLimit = 0.5;
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_,
                                   intervals);
    // Accepts TCP and then says nothing, so the handshake never completes.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    AppState& state = a().start();
    // Built by hand with address and port, so the join needs no discovery.
    const PairingJoiner::Host host{QStringLiteral("SILENT"), QStringLiteral("Silent"),
                                   Endpoint{QStringLiteral("Silent"), Transport::pairingServiceType,
                                            QStringLiteral("127.0.0.1"), silent.serverPort(), -1}};
    state.join(host, QStringLiteral("ABC234"));
    QVERIFY(state.isJoining());
    QTRY_VERIFY_WITH_TIMEOUT(!state.isJoining(), bound);
    QCOMPARE(state.pairingError(), AppState::errorTimeout);
}

void TestAppStatePairing::join_answerIsNotPairAccept_protocolErrorText() {
    const QString code = QStringLiteral("ABC234");
    // A real pairing listener for the same code, so the TLS handshake succeeds and the failure
    // comes from the message that follows.
    TlsNetwork network{QHostAddress(QHostAddress::LocalHost)};
    NetError error;
    std::unique_ptr<Listener> listener =
        network.listener(Transport::pairingParameters(code), &error);
    QVERIFY(listener);
    std::vector<std::shared_ptr<Channel>> channels;
    listener->setNewConnectionHandler([&](std::unique_ptr<Connection> connection) {
        auto channel = Channel::create(std::move(connection));
        // The callback lives in the channel itself. Capturing the shared pointer there would make
        // the channel own itself and keep it from being freed, so it takes the raw one; the vector
        // keeps the channel alive.
        Channel* raw = channel.get();
        channel->onMessage = [raw](const Message& message) {
            // Answers a pair request with a Hello, a message of the protocol but not the one the
            // joiner waits for.
            if (std::holds_alternative<msg::PairRequest>(message))
                raw->send(msg::Hello{QStringLiteral("Impostor")});
        };
        channels.push_back(channel);
        // Started last, with the callback in place and the channel stored, so no message can
        // arrive unheard.
        channel->start();
    });
    listener->start();
    // The port is 0 until the listener is up, and the host below needs the real one.
    QTRY_VERIFY_WITH_TIMEOUT(listener->port() != 0, bound);

    AppState& state = a().start();
    const PairingJoiner::Host host{QStringLiteral("H"), QStringLiteral("Host"),
                                   Endpoint{QStringLiteral("Host"), Transport::pairingServiceType,
                                            QStringLiteral("127.0.0.1"), listener->port(), -1}};
    // A space and lower case are accepted too: this becomes the ABC234 the listener was made for.
    state.join(host, QStringLiteral("abc 234"));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isJoining(), bound);
    QCOMPARE(state.pairingError(), AppState::errorProtocol);
    QVERIFY(!state.peer());
    for (const auto& channel : channels)
        channel->close();
}

void TestAppStatePairing::showPairingCode_tooManyWrongCodes_withdrawnText() {
    a().start();
    b().start();
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    // The copy serves each attempt, whatever happens to A's list meanwhile.
    const PairingJoiner::Host host = *listed(a(), b());
    const QString wrong = *b().state->pairingCode() == QStringLiteral("AAAAAA")
                              ? QStringLiteral("BBBBBB")
                              : QStringLiteral("AAAAAA");
    // The attempts run one after the other, as each must have failed before the next starts. The
    // loop ends early if B has already withdrawn the code, since a further attempt would have no
    // host to meet.
    for (int attempt = 0; attempt < PairingHost::maxFailedHandshakes && b().state->pairingCode();
         ++attempt) {
        a().state->join(host, wrong);
        QTRY_VERIFY_WITH_TIMEOUT(!a().state->isJoining(), bound);
    }
    // A may learn of its last failure before B has counted it, so the withdrawal gets its own
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->pairingCode(), bound);
    QVERIFY(!b().state->pairingExpiresAt());
    QCOMPARE(b().state->pairingError(), AppState::errorWithdrawn);
    QVERIFY(!b().state->peer());
}

void TestAppStatePairing::pairing_whileCodeShown_withdrawsCodeStopsJoinerAndSearches() {
    a().start();
    b().start();
    a().state->showPairingCode(); // A shows a code too, and then joins B's
    // Seen by B, A's own pairing service is really up when A joins, and its end can be checked.
    QTRY_VERIFY_WITH_TIMEOUT(listed(b(), a()), bound);
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    // Created with B already listed, so that arrival is not counted; the change looked for is the
    // list being emptied by the pairing.
    QSignalSpy hosts(a().state.get(), &AppState::pairingHostsChanged);
    a().state->join(*listed(a(), b()), *b().state->pairingCode());
    QTRY_VERIFY_WITH_TIMEOUT(a().state->peer(), bound);
    QVERIFY(!a().state->pairingCode());
    QVERIFY(!a().state->isPairingHostRunning());
    QVERIFY(a().state->pairingHosts().isEmpty());
    QVERIFY(hosts.count() >= 1);
    QVERIFY(!a().state->joiner().isBrowsing());
    // How far the link has got depends on timing. Any of the three will do; what must not remain
    // is unpaired.
    QVERIFY(a().state->linkState() == Link::searching ||
            a().state->linkState() == Link::connecting ||
            a().state->linkState() == Link::connected);
}

void TestAppStatePairing::pairing_launchAtLoginAlreadyOn_notRegisteredAgain() {
    // Set before pairBoth, which starts the machines. The count below must stay 0: pairing looks
    // at the present state before it registers.
    a().loginItem.registered = true;
    b().loginItem.registered = true;
    pairBoth();
    QVERIFY(a().state->launchAtLogin());
    QCOMPARE(a().loginItem.registerCalls, 0);
    QCOMPARE(b().loginItem.registerCalls, 0);
}

void TestAppStatePairing::pairing_launchAtLoginFails_noticeAndStaysOff() {
    a().loginItem.failure = QStringLiteral("Read-only file system");
    pairBoth();
    QVERIFY(!a().state->launchAtLogin());
    QCOMPARE(a().state->notice(),
             AppState::noticeLaunchAtLoginFailed + QStringLiteral("Read-only file system"));
    QVERIFY(b().state->launchAtLogin());
}

void TestAppStatePairing::pairing_peerCannotBeStored_noticeAndPairedForThisRun() {
    // The write fails, but the peer is kept in memory: the machines link as usual, and after a
    // restart A would be unpaired.
    a().keychain.failWrites(QStringLiteral("No keyring is unlocked."));
    pairBoth();
    // Paired, the panel shows the control section and its notice, not the pairing error.
    QCOMPARE(a().state->notice(),
             AppState::errorStorePeer + QStringLiteral("No keyring is unlocked."));
    QVERIFY(!a().state->pairingError());
    QVERIFY(!a().storedPeer());
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
}

void TestAppStatePairing::pairing_peerCannotBeStored_noticeGoneOnUnpair() {
    a().keychain.failWrites(QStringLiteral("No keyring is unlocked."));
    pairBoth();
    QVERIFY(a().state->notice());
    // Waits for the link so that unpair() goes by way of the message to B, as in a normal run.
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
    a().state->unpair();
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->peer(), bound);
    // The notice spoke of the peer just dropped, so it must not outlive it.
    QCOMPARE(a().state->notice(), std::nullopt);
}

void TestAppStatePairing::joinResult_afterPeerStored_ignored() {
    AppState::Intervals intervals = fastIntervals();
    // The attempt's limit of 0.5 s, which runs out inside the 800 ms waited below.
    intervals.joinTimeLimit = 0.5;
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_,
                                   intervals);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    a().start();
    b().start();
    // A joins a host that never answers and shows a code, which B then uses.
    a().state->join(
        PairingJoiner::Host{QStringLiteral("SILENT"), QStringLiteral("Silent"),
                            Endpoint{QStringLiteral("Silent"), Transport::pairingServiceType,
                                     QStringLiteral("127.0.0.1"), silent.serverPort(), -1}},
        QStringLiteral("ABC234"));
    a().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(b(), a()), bound);
    b().state->join(*listed(b(), a()), *a().state->pairingCode());
    QTRY_VERIFY_WITH_TIMEOUT(a().state->peer(), bound);
    // Pairing as host ends A's own attempt right away, without waiting for its limit.
    QVERIFY(!a().state->isJoining());
    // From here on nothing may change: a late timeout of the dropped attempt would show as an
    // error on a machine that is paired.
    QSignalSpy errors(a().state.get(), &AppState::pairingErrorChanged);
    QSignalSpy joining(a().state.get(), &AppState::isJoiningChanged);
    QTest::qWait(800); // past the abandoned attempt's time limit
    QCOMPARE(errors.count(), 0);
    QCOMPARE(joining.count(), 0);
    QVERIFY(!a().state->pairingError());
}

void TestAppStatePairing::unpair_connected_otherForgetsAtOnceThisOneLater() {
    pairBoth();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->linkState(), Link::connected, bound);
    QElapsedTimer timer;
    timer.start();
    a().state->unpair();
    QVERIFY(a().state->peer()); // the message leaves first
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->peer(), bound);
    QVERIFY(a().state->peer()); // B forgot on the message, before A's delay ran out
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->peer(), bound);
    // A holds on for at least 250 ms, which gives the message time to leave and B time to act on
    // it.
    QVERIFY(timer.elapsed() >= 250);
    // Both ends finish alike, whichever side asked: record gone, unpaired, browsing again.
    for (Machine* machine : {&a(), &b()}) {
        QVERIFY(!machine->storedPeer());
        QCOMPARE(machine->state->linkState(), Link::unpaired);
        QVERIFY(machine->state->joiner().isBrowsing());
    }
}

void TestAppStatePairing::unpairReceived_whileDriving_controlBackToSeparate() {
    pairBoth();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->linkState(), Link::connected, bound);
    a().state->setControlMode(AppState::ControlMode::peer);
    QTRY_VERIFY_WITH_TIMEOUT(b().state->isBeingControlled(), bound);
    // The driven side ends it, so A must react to a message in the middle of driving.
    b().state->unpair();
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->peer(), bound);
    QCOMPARE(a().state->controlMode(), AppState::ControlMode::separate);
    // Losing the peer must give A's user the local pointer back, attached and visible.
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->peer(), bound);
    QCOMPARE(b().state->controlMode(), AppState::ControlMode::separate);
}

void TestAppStatePairing::start_unreadablePeerRecord_leftUntouched() {
    // Put in past storePeer(), which would write a readable record.
    a().keychain.items.insert(PairedPeer::account, QStringLiteral("{not json"));
    AppState& state = a().start();
    QVERIFY(!state.peer());
    QVERIFY(state.joiner().isBrowsing());
    QCOMPARE(a().keychain.items.value(PairedPeer::account), QStringLiteral("{not json"));
}

namespace {
// Listening without a port makes the system choose a free one. The probe closes on return, so the
// port can be listened on again, or found closed. 0 means listening failed.
quint16 freePort(const QHostAddress& on = QHostAddress(QHostAddress::LocalHost)) {
    QTcpServer probe;
    return probe.listen(on) ? probe.serverPort() : 0;
}
} // namespace

void TestAppStatePairing::joinAddress_noDiscovery_pairsStoresAddressAndLinks() {
    // Two networks that cannot see each other's services; the two machines on two loopback
    // addresses, so both can have the same link port.
    FakeDiscovery lanHost;
    FakeDiscovery lanJoiner;
    Machine host(QStringLiteral("BBBB-H"), QStringLiteral("Studio"), lanHost);
    Machine joiner(QStringLiteral("AAAA-J"), QStringLiteral("Laptop"), lanJoiner); // dials
    TlsNetwork second{QHostAddress(QStringLiteral("127.0.0.2"))};
    joiner.realNetwork = &second;
    const quint16 linkPort = freePort();
    const quint16 pairingPort = freePort();
    // 0 means no port was found. The two must differ because the host listens on both; each probe
    // had closed before the next ran, so the system could hand out one port twice.
    QVERIFY(linkPort && pairingPort && linkPort != pairingPort);
    for (Machine* m : {&host, &joiner})
        m->settings.setValue(AppState::linkPortKey, linkPort);
    host.settings.setValue(AppState::pairingPortKey, pairingPort);
    host.start();
    joiner.start();

    host.state->showPairingCode();
    QVERIFY(host.state->pairingCode());
    QCOMPARE(host.state->pairingPort(), int(pairingPort));
    QVERIFY(host.state->pairingAddresses() == host.network.localAddresses());
    // Proof that discovery shows the joiner nothing: the typed address is its way to the host.
    QVERIFY(joiner.state->pairingHosts().isEmpty());
    joiner.state->joinAddress(QStringLiteral(" 127.0.0.1:%1 ").arg(pairingPort),
                              *host.state->pairingCode());
    QVERIFY(joiner.state->isJoining());
    QTRY_VERIFY_WITH_TIMEOUT(joiner.state->peer() && host.state->peer(), bound);
    QCOMPARE(joiner.state->peer()->id, host.identity.id);
    QCOMPARE(joiner.state->peer()->name, host.identity.name);
    QCOMPARE(host.state->pairingPort(), 0);
    QVERIFY(!joiner.state->pairingError());

    // Linked by address alone; the addresses are in the settings, the keyring record as before.
    QTRY_COMPARE_WITH_TIMEOUT(joiner.state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(host.state->linkState(), Link::connected, bound);
    // The id is stored with the addresses and names the peer they belong to.
    QCOMPARE(joiner.settings.value(QStringLiteral("peerAddresses/id")).toString(),
             host.identity.id);
    QCOMPARE(joiner.settings.value(QStringLiteral("peerAddresses/hosts")).toStringList(),
             QStringList{QStringLiteral("127.0.0.1")});
    QCOMPARE(joiner.settings.value(QStringLiteral("peerAddresses/port")).toInt(), int(linkPort));
    QVERIFY(
        !joiner.keychain.items.value(PairedPeer::account).contains(QStringLiteral("127.0.0.1")));
    QVERIFY(host.settings.value(QStringLiteral("peerAddresses/hosts")).toStringList().size() == 1);

    // Unpaired: the addresses go too.
    joiner.state->unpair();
    // unpair() works with a delay on the asking side, so both are awaited before the settings are
    // read.
    QTRY_VERIFY_WITH_TIMEOUT(!joiner.state->peer() && !host.state->peer(), bound);
    QVERIFY(!joiner.settings.contains(QStringLiteral("peerAddresses/hosts")));
    QVERIFY(!host.settings.contains(QStringLiteral("peerAddresses/hosts")));
}

void TestAppStatePairing::joinListedHost_linkNeverFound_linksAtOnceByThePairingAddress() {
    // The joiner sees the pairing service only; the link services stay unseen on both sides,
    // and no tick comes within the bound: only what pairing learnt can bring the link up.
    FakeDiscovery lanHost;
    FakeDiscovery lanJoiner;
    AppState::Intervals slow = fastIntervals();
    // Seconds: with a tick of 60 and a restart after 600, neither falls inside the 10 of the
    // bound.
    slow.link.tick = 60.0;
    slow.link.searchRestart = 600.0;
    // The joiner dials: here the host would see the joiner come from 127.0.0.1, its own address.
    Machine host(QStringLiteral("BBBB-H"), QStringLiteral("Studio"), lanHost, slow);
    Machine joiner(QStringLiteral("AAAA-J"), QStringLiteral("Laptop"), lanJoiner, slow);
    TlsNetwork second{QHostAddress(QStringLiteral("127.0.0.2"))};
    joiner.realNetwork = &second;
    const quint16 linkPort = freePort();
    QVERIFY(linkPort);
    for (Machine* m : {&host, &joiner})
        m->settings.setValue(AppState::linkPortKey, linkPort);
    host.start();
    joiner.start();
    host.state->showPairingCode();
    QVERIFY(host.state->pairingCode());
    QTRY_COMPARE_WITH_TIMEOUT(lanHost.results(Transport::pairingServiceType).size(), 1, bound);
    // Carries the pairing service over by hand. The link service is not carried, so discovery
    // cannot bring the two together.
    lanJoiner.injectResult(lanHost.results(Transport::pairingServiceType).first());
    QTRY_VERIFY_WITH_TIMEOUT(listed(joiner, host), bound);

    joiner.state->join(*listed(joiner, host), *host.state->pairingCode());
    QTRY_VERIFY_WITH_TIMEOUT(joiner.state->peer() && host.state->peer(), bound);
    QTRY_COMPARE_WITH_TIMEOUT(joiner.state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(host.state->linkState(), Link::connected, bound);
    // The joiner keeps the host's address for later runs.
    QCOMPARE(joiner.settings.value(QStringLiteral("peerAddresses/hosts")).toStringList().size(), 1);
}

void TestAppStatePairing::joinAddress_badAddress_textAndNoAttempt_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString() << AppState::errorAddressMalformed;
    QTest::newRow("malformed") << QStringLiteral("my box") << AppState::errorAddressMalformed;
    // 70000 is beyond 65535, the highest port. fe80::1 below is a link-local address, which means
    // nothing without the interface it belongs to.
    QTest::newRow("port") << QStringLiteral("box:70000") << AppState::errorAddressPort;
    QTest::newRow("link-local without interface")
        << QStringLiteral("fe80::1") << AppState::errorAddressScope;
}

void TestAppStatePairing::joinAddress_badAddress_textAndNoAttempt() {
    QFETCH(QString, address);
    QFETCH(QString, text);
    AppState& state = a().start();
    QSignalSpy joining(&state, &AppState::isJoiningChanged);
    state.joinAddress(address, QStringLiteral("ABC234"));
    QCOMPARE(state.pairingError(), std::optional<QString>(text));
    QVERIFY(!state.isJoining());
    QCOMPARE(joining.count(), 0);
    QVERIFY(!state.joiner().isJoining());
}

void TestAppStatePairing::joinAddress_closedPort_refusedText() {
    AppState& state = a().start();
    // Free and closed again, so nothing listens there and the connection is refused instead of
    // timing out.
    const quint16 port = freePort();
    state.joinAddress(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("ABC234"));
    QVERIFY(state.isJoining());
    QTRY_VERIFY_WITH_TIMEOUT(!state.isJoining(), bound);
    QCOMPARE(state.pairingError(), std::optional<QString>(AppState::errorAddressRefused.arg(
                                       QStringLiteral("127.0.0.1:%1").arg(port))));
}

void TestAppStatePairing::ports_badSetting_defaultTaken() {
    const quint16 port = freePort();
    // Just the pairing port is bad. The stored peer makes the link start and listen, which shows
    // that the good link port is taken from the same settings.
    a().settings.setValue(AppState::pairingPortKey, QStringLiteral("not a port"));
    a().settings.setValue(AppState::linkPortKey, port);
    a().storePeer(PairedPeer{QStringLiteral("CCCC-P"), QStringLiteral("Peer"), sessionKey()});
    AppState& state = a().start();
    QTRY_COMPARE_WITH_TIMEOUT(state.link().listeningPort(), port, bound);
    // Pairing comes after unpairing, so the peer has to be gone before a code is shown.
    state.unpair();
    QTRY_VERIFY_WITH_TIMEOUT(!state.peer(), bound);
    state.showPairingCode();
    // The default, or any port when another run holds it: never a failure.
    QVERIFY(state.pairingCode());
    QVERIFY(state.pairingPort() != 0);
}

void TestAppStatePairing::discoveryRunning_followsTheDiscoveryService() {
    // Before start(), so the state has to pick up the service's condition and not assume that it
    // runs.
    discovery_->setRunning(false);
    a().start();
    QVERIFY(!a().state->discoveryRunning());
    QSignalSpy spy(a().state.get(), &AppState::discoveryRunningChanged);
    discovery_->setRunning(true);
    // Each change is awaited before the next is made, so the two cannot merge and the spy counts
    // exactly 2.
    QTRY_VERIFY_WITH_TIMEOUT(a().state->discoveryRunning(), bound);
    discovery_->setRunning(false);
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->discoveryRunning(), bound);
    QCOMPARE(spy.count(), 2);
}

void TestAppStatePairing::start_keyringLocked_peerLoadedOnceUnlocked() {
    const PairedPeer stored{b().identity.id, b().identity.name, sessionKey()};
    a().storePeer(stored);
    // Locked after the record was stored, so the read at start stays pending instead of finding
    // nothing.
    a().keychain.lock();
    a().start();
    // Not known yet is not unpaired: nothing browses for pairing hosts meanwhile.
    QVERIFY(!a().state->isPeerLoaded());
    QVERIFY(!a().state->peer());
    QVERIFY(!a().state->joiner().isBrowsing());
    QCOMPARE(a().keychain.pendingReads(), 1);

    QSignalSpy peerSpy(a().state.get(), &AppState::peerChanged);
    QSignalSpy loadedSpy(a().state.get(), &AppState::peerLoadedChanged);
    // unlock() answers the pending read before it returns, so the checks below need no wait.
    a().keychain.unlock();
    QVERIFY(a().state->isPeerLoaded());
    QCOMPARE(loadedSpy.count(), 1);
    QCOMPARE(a().state->peer(), std::optional<PairedPeer>(stored));
    QCOMPARE(peerSpy.count(), 1);
    // B was never started, so the link stays at searching.
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::searching, bound);
    QVERIFY(!a().state->joiner().isBrowsing());
}

QTEST_GUILESS_MAIN(TestAppStatePairing)
#include "tst_appstate_pairing.moc"
