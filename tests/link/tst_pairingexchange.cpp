// Pairing host and joiner against each other in one process: real TLS-PSK on 127.0.0.1,
// service discovery in memory.

#include "link/pairinghost.h"
#include "link/pairingjoiner.h"

#include "core/channel.h"
#include "core/pairingcode.h"
#include "core/pairingcrypto.h"
#include "core/peername.h"
#include "core/transport.h"
#include "fakediscovery.h"
#include "platform/net/tlsnetwork.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace tw;

namespace {

// Runs the real pairing host and joiner against each other, and each of them against a scripted
// opposite, to check how a pairing can end. Outcome and HostReports record the callbacks and count
// them, so that a second or unexpected report shows up. RawClient and ScriptedHost speak the
// message protocol by hand, while two network wrappers alter name lookup or hold back sends. The
// test class keeps one loopback network for the run and gives each test a fresh in-memory
// discovery. Results arrive through the event loop, so the tests poll with time limits.
const DeviceIdentity hostIdentity{QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"),
                                  QStringLiteral("Host Mac")};
const DeviceIdentity joinerIdentity{QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B"),
                                    QStringLiteral("Joiner Mac")};
// The two codes differ in their last character alone, yet the keys made from them do not match, so
// the wrong one fails in the TLS handshake.
const QString rightCode = QStringLiteral("K7M2QX");
const QString wrongCode = QStringLiteral("K7M2QY");

using Result = PairingJoiner::Result;
using PairingError = PairingJoiner::PairingError;

// What one join's completion received.
struct Outcome {
    // Counted rather than flagged, so that a completion that runs twice is noticed.
    int calls = 0;
    std::optional<Result> result;
    QElapsedTimer at; // started when the completion ran

    // The returned function points back to this object, which must therefore stay in place until
    // the join has ended or been abandoned.
    PairingJoiner::Completion record() {
        return [this](const Result& r) {
            ++calls;
            result = r;
            at.start();
        };
    }
    // False while no result has come, so a pending join is not taken for an error.
    bool isError(PairingError error) const {
        return result && std::holds_alternative<PairingError>(*result) &&
               std::get<PairingError>(*result) == error;
    }
    // Empty both for a pending join and for a failed one; a test that needs the difference looks
    // at calls or isError().
    std::optional<PairedPeer> peer() const {
        if (result && std::holds_alternative<PairedPeer>(*result))
            return std::get<PairedPeer>(*result);
        return std::nullopt;
    }
};

// What a host reported.
struct HostReports {
    std::vector<PairedPeer> paired;
    int expired = 0;
    int withdrawn = 0;

    // The callbacks write into this object, so a test declares its reports before the host and the
    // host is destroyed first.
    void attach(PairingHost& host) {
        host.onPaired = [this](const PairedPeer& peer) { paired.push_back(peer); };
        host.onExpired = [this] { ++expired; };
        host.onWithdrawn = [this] { ++withdrawn; };
    }
    // One host should end in exactly one way, so the tests compare this sum with 1, or with 0
    // while nothing may have been reported.
    int total() const { return static_cast<int>(paired.size()) + expired + withdrawn; }
};

// Builds the entry that browsing would deliver, so a test can join a known port without waiting
// for discovery.
PairingJoiner::Host hostAt(std::uint16_t port, const QString& id = hostIdentity.id,
                           const QString& name = hostIdentity.name) {
    return {id, name,
            Endpoint{name, Transport::pairingServiceType, QStringLiteral("127.0.0.1"), port, -1}};
}

// A client channel that the test drives by hand, standing where a joiner would.
struct RawClient {
    std::shared_ptr<Channel> channel;
    QList<Message> received;
    bool ready = false;
    bool closed = false;

    RawClient(Network& network, std::uint16_t port, const QString& code)
        : channel(Channel::create(
              network.connection(hostAt(port).endpoint, Transport::pairingParameters(code)))) {
        // The handlers are in place before start(), so that no early event is missed.
        channel->onReady = [this] { ready = true; };
        channel->onMessage = [this](const Message& m) { received.append(m); };
        channel->onClose = [this](const std::optional<NetError>&) { closed = true; };
        channel->start();
    }
    ~RawClient() {
        // Cleared first, so that closing does not call back into an object that is being
        // destroyed.
        channel->onClose = nullptr;
        channel->close();
    }
};

// A listener on a code's key that answers every request with one scripted message, or not at all.
struct ScriptedHost {
    std::unique_ptr<Listener> listener;
    // Holds a reference to each accepted channel; without it the channel could go as soon as the
    // connection handler returns.
    std::vector<std::shared_ptr<Channel>> channels;
    // Empty means that requests are counted but not answered, which is how the tests play a silent
    // host.
    std::optional<Message> answer;
    int requests = 0;
    int closes = 0;

    ScriptedHost(Network& network, const QString& code, std::optional<Message> reply)
        : answer(std::move(reply)) {
        NetError error;
        listener = network.listener(Transport::pairingParameters(code), &error);
        // Without a listener the object stays usable, and port() gives 0 for the test to check.
        if (!listener)
            return;
        listener->setNewConnectionHandler([this](std::unique_ptr<Connection> connection) {
            auto channel = Channel::create(std::move(connection));
            // A plain pointer for the channel's own handler: a shared one would make the channel
            // hold itself and keep it from being freed.
            Channel* raw = channel.get();
            channel->onMessage = [this, raw](const Message& m) {
                // Other messages are neither counted nor answered.
                if (!std::holds_alternative<msg::PairRequest>(m))
                    return;
                ++requests;
                if (answer)
                    raw->send(*answer);
            };
            // Counts closes by the joiner as well as failed connections, since the reason is not
            // looked at.
            channel->onClose = [this](const std::optional<NetError>&) { ++closes; };
            channels.push_back(channel);
            channel->start();
        });
        listener->start();
    }
    ~ScriptedHost() {
        for (const auto& channel : channels) {
            // The close handlers are removed before closing, as they would otherwise count into
            // this object during its destruction.
            channel->onClose = nullptr;
            channel->close();
        }
    }
    std::uint16_t port() const { return listener ? listener->port() : 0; }
};

// Passes everything through except sends, which it keeps back: a joiner that has connected
// but whose request has not arrived yet.
class HeldConnection final : public Connection {
  public:
    // The flag belongs to the network that made this connection and must outlive it.
    HeldConnection(std::unique_ptr<Connection> inner, bool* ready)
        : inner_(std::move(inner)), ready_(ready) {}
    void setStateHandler(StateHandler handler) override {
        // An empty handler has to be passed on as empty. Wrapped in the function below it would
        // look set, and calling it would throw.
        if (!handler) {
            inner_->setStateHandler({});
            return;
        }
        inner_->setStateHandler([this, handler](State state, const std::optional<NetError>& e) {
            // The flag is set before the event is passed on, so it is already true when the joiner
            // reacts to the connection.
            if (state == State::ready)
                *ready_ = true;
            handler(state, e);
        });
    }
    void start() override { inner_->start(); }
    void cancel() override { inner_->cancel(); }
    void receive(std::size_t length, ReceiveHandler completion) override {
        inner_->receive(length, std::move(completion));
    }
    // Drops the data and does not run the completion, so the joiner's request never leaves while
    // the connection itself stays up.
    void send(const QByteArray&, SendHandler) override {}

  private:
    std::unique_ptr<Connection> inner_;
    bool* ready_;
};

// The real connections, and the base resolver that knows no names.
class PassingNetwork final : public Network {
  public:
    explicit PassingNetwork(Network& inner) : inner_(inner) {}
    // Connections and listeners are forwarded; what is not overridden here comes from the Network
    // base class, and that is what makes the name lookup fail.
    std::unique_ptr<Connection> connection(const Endpoint& to,
                                           const TransportParameters& parameters) override {
        return inner_.connection(to, parameters);
    }
    std::unique_ptr<Listener> listener(const TransportParameters& parameters,
                                       NetError* error) override {
        return inner_.listener(parameters, error);
    }

  private:
    Network& inner_;
};

class HoldingNetwork final : public Network {
  public:
    explicit HoldingNetwork(Network& inner) : inner_(inner) {}
    std::unique_ptr<Connection> connection(const Endpoint& to,
                                           const TransportParameters& parameters) override {
        // The wrapper goes around outgoing connections, so only a joiner using this network is
        // held back; listeners are passed on unchanged.
        return std::make_unique<HeldConnection>(inner_.connection(to, parameters), &ready);
    }
    std::unique_ptr<Listener> listener(const TransportParameters& parameters,
                                       NetError* error) override {
        return inner_.listener(parameters, error);
    }
    // One flag for all connections made here, enough for a test that opens a single one.
    bool ready = false;

  private:
    Network& inner_;
};

} // namespace

// Lets the error be stored in a QVariant, as addColumn and QFETCH need. The macro has to stand
// outside any namespace and before its first use.
Q_DECLARE_METATYPE(tw::PairingJoiner::PairingError)

class TestPairingExchange : public QObject {
    Q_OBJECT

  private:
    // One network for the whole run: channels a host leaves behind close 2 s after it stopped,
    // possibly during a later test.
    TlsNetwork network_{QHostAddress(QHostAddress::LocalHost)};
    // Hosts and joiners get a reference to it. They are local to a test, so they are gone before
    // cleanup() destroys it.
    std::unique_ptr<FakeDiscovery> discovery_;

    // The lifetime is in seconds; the expiry tests pass 0.3 to see the code run out.
    std::unique_ptr<PairingHost> makeHost(HostReports& reports, double lifetime = 60.0,
                                          const QString& code = rightCode) {
        auto host =
            std::make_unique<PairingHost>(hostIdentity, network_, *discovery_, lifetime, code);
        reports.attach(*host);
        return host;
    }
    // The time limit of a join is in seconds too; the default of 10 is longer than the 5 s the
    // tests wait, so it does not end a join unnoticed.
    std::unique_ptr<PairingJoiner> makeJoiner(double timeLimit = 10.0,
                                              const DeviceIdentity& identity = joinerIdentity) {
        return std::make_unique<PairingJoiner>(identity, network_, *discovery_, timeLimit);
    }
    // The host as the joiner lists it, once it shows up.
    std::optional<PairingJoiner::Host> listedHost(PairingJoiner& joiner) {
        QList<PairingJoiner::Host> hosts;
        joiner.onHostsChanged = [&hosts](const QList<PairingJoiner::Host>& list) { hosts = list; };
        joiner.startBrowsing();
        // The result of the wait can be ignored because the list itself is checked below.
        static_cast<void>(QTest::qWaitFor([&] { return !hosts.isEmpty(); }, 2000));
        // The handler refers to the local list, so it must be gone before this function returns;
        // browsing itself goes on.
        joiner.onHostsChanged = nullptr;
        if (hosts.isEmpty())
            return std::nullopt;
        return hosts.first();
    }

  private Q_SLOTS:
    void init() { discovery_ = std::make_unique<FakeDiscovery>(); }
    void cleanup() { discovery_.reset(); }

    void construct_noCode_makesValidCodeExpiringAfterLifetime() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        PairingHost host(hostIdentity, network_, *discovery_);
        QVERIFY(PairingCode::isValid(host.code()));
        // The code is already in its normalized form, so what is shown and what a user types back
        // compare equal.
        QCOMPARE(host.code(), PairingCode::normalize(host.code()));
        const qint64 lead = before.msecsTo(host.expiresAt());
        // The default lifetime is 120 s, checked with 1 s of tolerance on both sides.
        QVERIFY2(lead >= 119000 && lead <= 121000, qPrintable(QString::number(lead)));
        // Constructing makes the code but opens nothing: no port and no advertisement before
        // start().
        QCOMPARE(host.port(), std::uint16_t(0));
        QCOMPARE(discovery_->advertiserCount(Transport::pairingServiceType), 0);
    }

    void start_listening_publishesServiceWithId() {
        HostReports reports;
        auto host = makeHost(reports);
        // start() returns an error or nothing, so an empty optional is success; the other tests
        // write this as !host->start().
        QCOMPARE(host->start(), std::optional<NetError>());
        QVERIFY(host->port() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(discovery_->results(Transport::pairingServiceType).size(), 1,
                                  2000);
        const BrowseResult published = discovery_->results(Transport::pairingServiceType).first();
        QCOMPARE(published.endpoint.name, hostIdentity.name);
        QCOMPARE(published.endpoint.port, host->port());
        // The whole map is compared, so a further entry in the published record would fail here.
        QCOMPARE(published.txt, (QMap<QString, QString>{{QStringLiteral("id"), hostIdentity.id}}));
    }

    // ---- By address, without discovery ----

    void joinAddress_rightCode_peerFromPairAcceptAndHostSeesWhereFrom() {
        HostReports reports;
        auto host = makeHost(reports);
        host->setPreferredPort(0);
        // The port is known only after this call, which is why the address below is built
        // afterwards.
        QVERIFY(!host->start());
        auto joiner = makeJoiner();
        Outcome outcome;
        joiner->joinAddress(
            PeerAddress{PeerAddress::Kind::ipv4, QStringLiteral("127.0.0.1"), host->port()},
            rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        const auto joined = outcome.peer();
        QVERIFY(joined);
        // Nothing was known of the host beforehand: its id and name come from its answer.
        QCOMPARE(joined->id, hostIdentity.id);
        QCOMPARE(joined->name, hostIdentity.name);
        // The host's report is awaited separately from the joiner's result, as the two run on
        // different ends of the connection.
        QTRY_COMPARE_WITH_TIMEOUT(reports.paired.size(), std::size_t(1), 5000);
        QCOMPARE(reports.paired.front().key, joined->key);
        // The host sees the source address of the connection that paired, here the loopback
        // address.
        QCOMPARE(host->pairedFrom(), std::optional<QString>(QStringLiteral("127.0.0.1")));
    }

    void joinAddress_answerCarriesOwnId_protocolError() {
        // When joining by address there is no chosen id to compare the answer with. An answer that
        // carries the joiner's own id must still be refused, although its key has the full 32
        // bytes.
        ScriptedHost scripted(network_, rightCode,
                              Message(msg::PairAccept{joinerIdentity.id, joinerIdentity.name,
                                                      QByteArray(32, '\x07')}));
        QVERIFY(scripted.port() != 0);
        auto joiner = makeJoiner();
        Outcome outcome;
        joiner->joinAddress(
            PeerAddress{PeerAddress::Kind::ipv4, QStringLiteral("127.0.0.1"), scripted.port()},
            rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        QVERIFY(outcome.isError(PairingError::protocolError));
    }

    void joinAddress_failures_clearReason_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<PairingError>("error");
        // The default network resolves no names, so this one is not found without a lookup.
        QTest::newRow("name not found")
            << QStringLiteral("nowhere.test") << false << PairingError::notFound;
        QTest::newRow("closed port")
            << QStringLiteral("127.0.0.1") << true << PairingError::refused;
    }
    void joinAddress_failures_clearReason() {
        QFETCH(QString, host);
        QFETCH(bool, closedPort);
        QFETCH(PairingError, error);
        // Lets the system pick a free port. Closed again, it is a port where nobody listens; left
        // open in the other row, it ensures that the failure comes from the name.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const std::uint16_t port = probe.serverPort();
        if (closedPort)
            probe.close();
        PassingNetwork numbersOnly(network_);
        PairingJoiner joiner(joinerIdentity, numbersOnly, *discovery_, 10.0);
        Outcome outcome;
        // Turns the text into an address or name with a port; both rows are well formed, so the
        // failure has to come from the join.
        const auto address = PeerAddress::fromHost(host, port);
        QVERIFY(address);
        joiner.joinAddress(*address, rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        QVERIFY(outcome.isError(error));
    }

    void join_rightCode_bothSidesGetTheOtherWithSameKey() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        auto joiner = makeJoiner();
        const auto listed = listedHost(*joiner);
        QVERIFY(listed);
        QCOMPARE(listed->id, hostIdentity.id);
        QCOMPARE(listed->name, hostIdentity.name);

        Outcome outcome;
        joiner->join(*listed, rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(reports.paired.size(), std::size_t(1), 5000);

        const auto joined = outcome.peer();
        QVERIFY(joined);
        QCOMPARE(joined->id, hostIdentity.id);
        QCOMPARE(joined->name, hostIdentity.name);
        const PairedPeer& hosted = reports.paired.front();
        QCOMPARE(hosted.id, joinerIdentity.id);
        QCOMPARE(hosted.name, joinerIdentity.name);
        // 32 bytes on the host's side, and equal to the joiner's key below: both derived the same
        // secret from the exchanged public keys.
        QCOMPARE(hosted.key.size(), qsizetype(32));
        QCOMPARE(hosted.key, joined->key);
        QCOMPARE(reports.total(), 1);
        // A pairing uses the code up: the host is finished without a call to stop().
        QVERIFY(host->isFinished());
        QVERIFY(!joiner->isJoining());
        // The advertisement is withdrawn with some delay, so it is polled for.
        QTRY_COMPARE_WITH_TIMEOUT(discovery_->advertiserCount(Transport::pairingServiceType), 0,
                                  2000);
    }

    void join_wrongCode_rejectedWhileHostKeepsListening() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        auto joiner = makeJoiner();

        Outcome wrong;
        joiner->join(hostAt(host->port()), wrongCode, wrong.record());
        QTRY_COMPARE_WITH_TIMEOUT(wrong.calls, 1, 5000);
        // With a key from the wrong code the handshake fails, and the joiner reports that as
        // rejected.
        QVERIFY(wrong.isError(PairingError::rejected));
        QCOMPARE(reports.total(), 0);
        QVERIFY(!host->isFinished());

        Outcome right;
        // The same joiner and the same host again: neither the failed join nor the wrong code may
        // have ended them.
        joiner->join(hostAt(host->port()), rightCode, right.record());
        QTRY_COMPARE_WITH_TIMEOUT(right.calls, 1, 5000);
        QVERIFY(right.peer());
        QCOMPARE(reports.paired.size(), std::size_t(1));
        // The second join must not run the completion of the first one again.
        QCOMPARE(wrong.calls, 1);
    }

    void join_twoJoinersRightCode_secondRejectedAfterCloseDelay() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());

        // The late joiner is connected before the host pairs, its request still on the way.
        HoldingNetwork holding(network_);
        const DeviceIdentity other{QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000C"),
                                   QStringLiteral("Other Mac")};
        PairingJoiner late(other, holding, *discovery_, 10.0);
        Outcome lateOutcome;
        late.join(hostAt(host->port()), rightCode, lateOutcome.record());
        // Without this wait the other joiner could pair first, and the late one would find a
        // closed port instead of an open connection.
        QTRY_VERIFY_WITH_TIMEOUT(holding.ready, 5000);

        auto joiner = makeJoiner();
        Outcome first;
        joiner->join(hostAt(host->port()), rightCode, first.record());
        QTRY_COMPARE_WITH_TIMEOUT(reports.paired.size(), std::size_t(1), 5000);
        // Started when the poll notices the pairing, a little after it happened. The 1500 ms
        // checked below leave room for that against the host's delay of 2 s.
        QElapsedTimer sincePaired;
        sincePaired.start();
        QTRY_COMPARE_WITH_TIMEOUT(first.calls, 1, 5000);
        QVERIFY(first.peer());

        // The 6 s are below the late joiner's own limit of 10 s, so its result comes from the host
        // closing the connection and not from a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(lateOutcome.calls, 1, 6000);
        QVERIFY(lateOutcome.isError(PairingError::rejected));
        // Closed by the host's delayed clean-up, not at once.
        QVERIFY2(sincePaired.elapsed() >= 1500, qPrintable(QString::number(sincePaired.elapsed())));
        QCOMPARE(reports.total(), 1);
        QCOMPARE(reports.paired.front().id, joinerIdentity.id);
    }

    void request_ignoredMessageFirst_noReplyAndChannelStaysOpen_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("hello") << 0;
        QTest::newRow("ping") << 1;
        QTest::newRow("request with this device's id") << 2;
    }
    void request_ignoredMessageFirst_noReplyAndChannelStaysOpen() {
        QFETCH(int, kind);
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        RawClient client(network_, host->port(), rightCode);
        QTRY_VERIFY_WITH_TIMEOUT(client.ready, 5000);

        // The same key goes into the request to be ignored and into the valid one, so the two
        // differ in id and name alone.
        const auto keys = PairingCrypto::KeyPair::generate();
        switch (kind) {
        case 0:
            client.channel->send(msg::Hello{QStringLiteral("Joiner Mac")});
            break;
        case 1:
            client.channel->send(msg::Ping{});
            break;
        default:
            // A request that bears the host's own id, as if the device were pairing with itself.
            client.channel->send(
                msg::PairRequest{hostIdentity.id, hostIdentity.name, keys.publicKey()});
            break;
        }
        // Sent on the same channel, so an answer to it proves that the first message did not close
        // the connection.
        client.channel->send(
            msg::PairRequest{joinerIdentity.id, joinerIdentity.name, keys.publicKey()});
        QTRY_COMPARE_WITH_TIMEOUT(client.received.size(), qsizetype(1), 5000);
        QVERIFY(std::holds_alternative<msg::PairAccept>(client.received.first()));
        QCOMPARE(reports.paired.size(), std::size_t(1));
        // The id tells which request was accepted: in the last row the ignored one carried the
        // host's id.
        QCOMPARE(reports.paired.front().id, joinerIdentity.id);
    }

    // The joiner's name in its request is stored and shown: it arrives cut and cleaned.
    void request_oversizeName_reportedTrimmed() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        RawClient client(network_, host->port(), rightCode);
        QTRY_VERIFY_WITH_TIMEOUT(client.ready, 5000);
        const auto keys = PairingCrypto::KeyPair::generate();
        // A line break and 200,000 letters: one name that needs both cleaning and cutting.
        const QString name = QStringLiteral("Joiner\n") + QString(200'000, u'x');
        client.channel->send(msg::PairRequest{joinerIdentity.id, name, keys.publicKey()});
        QTRY_COMPARE_WITH_TIMEOUT(reports.paired.size(), std::size_t(1), 5000);
        QCOMPARE(reports.paired.front().name, PeerName::sanitized(name));
        // The kept characters are ASCII, so the number of characters equals the limit in bytes.
        QCOMPARE(reports.paired.front().name.size(), qsizetype(PeerName::maxBytes));
        // The line break is removed rather than replaced, so the x follows directly.
        QVERIFY(reports.paired.front().name.startsWith(QStringLiteral("Joinerx")));
    }

    void request_shortPublicKey_closesThatConnectionOnly() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        RawClient client(network_, host->port(), rightCode);
        QTRY_VERIFY_WITH_TIMEOUT(client.ready, 5000);
        // The id and name are valid and the key has 16 bytes instead of 32, so its length is what
        // the host objects to.
        client.channel->send(
            msg::PairRequest{joinerIdentity.id, joinerIdentity.name, QByteArray(16, '\x07')});
        QTRY_VERIFY_WITH_TIMEOUT(client.closed, 5000);
        QVERIFY(client.received.isEmpty());
        QCOMPARE(reports.total(), 0);
        // A bad request costs its sender the connection, while the code stays valid for the join
        // that follows.
        QVERIFY(!host->isFinished());

        auto joiner = makeJoiner();
        Outcome outcome;
        joiner->join(hostAt(host->port()), rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        QVERIFY(outcome.peer());
    }

    void expiry_lifetimeRunsOut_onExpiredOnceAndCodeGone() {
        HostReports reports;
        auto host = makeHost(reports, 0.3);
        QVERIFY(!host->start());
        QTRY_COMPARE_WITH_TIMEOUT(reports.expired, 1, 3000);
        QVERIFY(host->isFinished());
        QCOMPARE(host->port(), std::uint16_t(0));
        QTRY_COMPARE_WITH_TIMEOUT(discovery_->advertiserCount(Transport::pairingServiceType), 0,
                                  2000);
        // Stopping an expired host must not add a report. The wait of 400 ms is longer than the
        // 0.3 s lifetime, so a timer started anew would show as well.
        host->stop();
        QTest::qWait(400);
        QCOMPARE(reports.expired, 1);
        QCOMPARE(reports.total(), 1);
    }

    void stop_twiceBeforeExpiry_noReportAndNothingListens() {
        HostReports reports;
        auto host = makeHost(reports, 0.3);
        QVERIFY(!host->start());
        // Read before stop(), after which port() gives 0.
        const std::uint16_t port = host->port();
        host->stop();
        // The second call must do no harm: stop() may come from several places.
        host->stop();
        QVERIFY(host->isFinished());
        QCOMPARE(host->port(), std::uint16_t(0));
        QCOMPARE(discovery_->advertiserCount(Transport::pairingServiceType), 0);

        auto joiner = makeJoiner();
        Outcome outcome;
        joiner->join(hostAt(port), rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        // A port where nobody listens counts as rejected when a listed host was chosen, whereas
        // joinAddress() reports refused for the same situation.
        QVERIFY(outcome.isError(PairingError::rejected));
        // Past the lifetime: the stopped host's timer must not fire.
        QTest::qWait(500);
        QCOMPARE(reports.total(), 0);
    }

    void hosts_browseResults_filteredSortedAndClearedOnStop() {
        auto joiner = makeJoiner();
        // Keeps each reported list, so the test can tell how often the joiner reported as well as
        // what it reported last.
        QList<QList<PairingJoiner::Host>> reportsSeen;
        joiner->onHostsChanged = [&](const QList<PairingJoiner::Host>& h) {
            reportsSeen.append(h);
        };

        // The TXT record is optional here, because a browse result may come without one.
        const auto result = [](const QString& name, std::optional<QMap<QString, QString>> txt,
                               std::uint16_t port) {
            return BrowseResult{Endpoint{name, Transport::pairingServiceType,
                                         QStringLiteral("127.0.0.1"), port, -1},
                                std::move(txt)};
        };
        const auto withId = [](const QString& id) {
            return std::optional<QMap<QString, QString>>({{QStringLiteral("id"), id}});
        };
        // Of these six, three should be listed: the joiner's own service, the one without an id
        // and the one without a TXT record drop out.
        std::vector<int> handles{
            discovery_->injectResult(
                result(QStringLiteral("Zulu"), withId(QStringLiteral("Z")), 1)),
            discovery_->injectResult(result(QStringLiteral("Own"), withId(joinerIdentity.id), 2)),
            discovery_->injectResult(
                result(QStringLiteral("alpha"), withId(QStringLiteral("a")), 3)),
            discovery_->injectResult(
                result(QStringLiteral("No id"),
                       QMap<QString, QString>{{QStringLiteral("x"), QStringLiteral("y")}}, 4)),
            discovery_->injectResult(result(QStringLiteral("No TXT"), std::nullopt, 5)),
            discovery_->injectResult(
                result(QStringLiteral("Alpha"), withId(QStringLiteral("A")), 6)),
        };
        joiner->startBrowsing();
        // Starting twice must not open a second browser, which the count below checks.
        joiner->startBrowsing();
        QCOMPARE(discovery_->browserCount(Transport::pairingServiceType), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!reportsSeen.isEmpty(), 2000);

        const QList<PairingJoiner::Host> hosts = reportsSeen.last();
        QStringList names;
        for (const auto& h : hosts)
            names.append(h.name);
        // Sorted by character value, so capitals come before small letters: A is 65, Z is 90 and a
        // is 97.
        QCOMPARE(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zulu"),
                                     QStringLiteral("alpha")}));
        QCOMPARE(hosts.first().id, QStringLiteral("A"));
        QCOMPARE(hosts.first().endpoint.port, std::uint16_t(6));

        // Cleared so that the following wait looks at reports made after the removal. Six removals
        // may arrive as several reports, so the last one counts.
        reportsSeen.clear();
        for (int handle : handles)
            discovery_->removeResult(handle);
        QTRY_VERIFY_WITH_TIMEOUT(!reportsSeen.isEmpty() && reportsSeen.last().isEmpty(), 2000);

        discovery_->injectResult(result(QStringLiteral("Back"), withId(QStringLiteral("B")), 7));
        // The list of reports cannot be empty here, since the wait before ended with an empty
        // report in it; last() is therefore valid.
        QTRY_VERIFY_WITH_TIMEOUT(!reportsSeen.last().isEmpty(), 2000);
        reportsSeen.clear();
        joiner->stop();
        // Checked without a wait: stop() itself reports the empty list, exactly once, before it
        // returns.
        QCOMPARE(reportsSeen.size(), qsizetype(1));
        QVERIFY(reportsSeen.first().isEmpty());
        QVERIFY(!joiner->isBrowsing());
        QCOMPARE(discovery_->browserCount(Transport::pairingServiceType), 0);
    }

    void join_hostNeverAnswers_timeout() {
        ScriptedHost silent(network_, rightCode, std::nullopt);
        QVERIFY(silent.port() != 0);
        // Half a second for the join, far below the 5 s of the wait, so the joiner's own limit is
        // what ends it.
        auto joiner = makeJoiner(0.5);
        Outcome outcome;
        joiner->join(hostAt(silent.port()), rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        QVERIFY(outcome.isError(PairingError::timeout));
        // The request did arrive, so the time ran out waiting for the answer and not while
        // connecting.
        QCOMPARE(silent.requests, 1);
        QVERIFY(!joiner->isJoining());
        // The joiner closed its side when it gave up.
        QTRY_COMPARE_WITH_TIMEOUT(silent.closes, 1, 5000);
    }

    void join_answer_endsAsExpected_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("pairs");
        QTest::newRow("pairAccept from the chosen host") << 0 << true;
        QTest::newRow("pairAccept with another id") << 1 << false;
        QTest::newRow("pairAccept with a 16-byte key") << 2 << false;
        QTest::newRow("hello") << 3 << false;
    }
    void join_answer_endsAsExpected() {
        QFETCH(int, answer);
        QFETCH(bool, pairs);
        // A real key pair, because the accepted row needs a public key from which the joiner can
        // derive a secret.
        const auto keys = PairingCrypto::KeyPair::generate();
        Message reply;
        switch (answer) {
        case 0:
            reply = msg::PairAccept{hostIdentity.id, hostIdentity.name, keys.publicKey()};
            break;
        case 1:
            // Well formed, but not the id of the host that was chosen, so the joiner must not
            // store it as that host.
            reply = msg::PairAccept{QStringLiteral("0A1B2C3D-0000-4000-8000-0000000000FF"),
                                    hostIdentity.name, keys.publicKey()};
            break;
        case 2:
            reply = msg::PairAccept{hostIdentity.id, hostIdentity.name, QByteArray(16, '\x01')};
            break;
        default:
            // A valid message of the wrong kind. Where a host ignores a hello from a joiner, the
            // joiner ends with an error.
            reply = msg::Hello{hostIdentity.name};
            break;
        }
        ScriptedHost scripted(network_, rightCode, reply);
        QVERIFY(scripted.port() != 0);
        auto joiner = makeJoiner();
        Outcome outcome;
        joiner->join(hostAt(scripted.port()), rightCode, outcome.record());
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 5000);
        if (pairs) {
            QVERIFY(outcome.peer());
            // calls is known to be 1 and peer() to hold a value, so the optional can be
            // dereferenced.
            QCOMPARE(outcome.peer()->id, hostIdentity.id);
        } else {
            QVERIFY(outcome.isError(PairingError::protocolError));
        }
    }

    void join_abandoned_reportsNothingEvenAfterTimeLimit_data() {
        QTest::addColumn<bool>("byNewerJoin");
        QTest::newRow("newer join") << true;
        QTest::newRow("stop") << false;
    }
    void join_abandoned_reportsNothingEvenAfterTimeLimit() {
        QFETCH(bool, byNewerJoin);
        ScriptedHost silent(network_, rightCode, std::nullopt);
        // Short enough that the limit of the abandoned join passes during the wait at the end of
        // the test.
        auto joiner = makeJoiner(0.4);
        Outcome abandoned;
        joiner->join(hostAt(silent.port()), rightCode, abandoned.record());
        // The join has to be under way, with its request delivered, before it is abandoned;
        // otherwise there would be no channel to close.
        QTRY_COMPARE_WITH_TIMEOUT(silent.requests, 1, 5000);

        HostReports reports;
        auto host = makeHost(reports);
        Outcome newer;
        if (byNewerJoin) {
            QVERIFY(!host->start());
            // A new join on the same joiner replaces the running one, without a report for the old
            // one.
            joiner->join(hostAt(host->port()), rightCode, newer.record());
            QTRY_COMPARE_WITH_TIMEOUT(newer.calls, 1, 5000);
            QVERIFY(newer.peer());
        } else {
            joiner->stop();
            QVERIFY(!joiner->isJoining());
        }
        // Its channel went down at once.
        QTRY_COMPARE_WITH_TIMEOUT(silent.closes, 1, 5000);
        // 700 ms are longer than the limit of 0.4 s, so a timer left over from the abandoned join
        // would have fired by now.
        QTest::qWait(700);
        QCOMPARE(abandoned.calls, 0);
        // In the stop row the newer join was never started, so its count stays 0.
        QCOMPARE(newer.calls, byNewerJoin ? 1 : 0);
    }

    void handshakeFailures_twentiethWrongCode_withdrawsCode() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        const std::uint16_t port = host->port();
        auto joiner = makeJoiner();
        // Counts from 1, so that i equals the number of wrong codes tried so far.
        for (int i = 1; i <= PairingHost::maxFailedHandshakes; ++i) {
            Outcome wrong;
            joiner->join(hostAt(port), wrongCode, wrong.record());
            // One try at a time: a new join would abandon the running one before its handshake has
            // failed.
            QTRY_COMPARE_WITH_TIMEOUT(wrong.calls, 1, 5000);
            QVERIFY(wrong.isError(PairingError::rejected));
            // Before the last try the host must have counted exactly i failures and reported
            // nothing. The last try is left out, since it ends the host, which is checked after
            // the loop.
            if (i < PairingHost::maxFailedHandshakes) {
                // The joiner may learn of the failure before the host has counted it, hence the
                // wait.
                QTRY_COMPARE_WITH_TIMEOUT(host->failedHandshakes(), i, 2000);
                QCOMPARE(reports.total(), 0);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(reports.withdrawn, 1, 2000);
        QVERIFY(host->isFinished());
        QCOMPARE(reports.total(), 1);

        // The 21st try finds nothing to pair with, even with the right code.
        Outcome right;
        // The host has closed its port, so the right code gets the same rejection as a wrong one.
        joiner->join(hostAt(port), rightCode, right.record());
        QTRY_COMPARE_WITH_TIMEOUT(right.calls, 1, 5000);
        QVERIFY(right.isError(PairingError::rejected));
        QCOMPARE(reports.total(), 1);
    }

    void handshakeFailures_bareConnectsAndFewerWrongCodes_codeStillPairs() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        const std::uint16_t port = host->port();
        auto joiner = makeJoiner();
        // One try fewer than the limit: with 20 allowed, the loop runs 19 times.
        for (int i = 1; i < PairingHost::maxFailedHandshakes; ++i) {
            Outcome wrong;
            joiner->join(hostAt(port), wrongCode, wrong.record());
            QTRY_COMPARE_WITH_TIMEOUT(wrong.calls, 1, 5000);
        }
        // The host stands one failure short of withdrawal, so a single bare connection counted by
        // mistake would end it.
        QTRY_COMPARE_WITH_TIMEOUT(host->failedHandshakes(), PairingHost::maxFailedHandshakes - 1,
                                  2000);
        for (int i = 0; i < 5; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            QVERIFY(probe.waitForConnected(2000));
            // Dropped at once, without a byte sent.
            probe.abort();
        }
        Outcome right;
        joiner->join(hostAt(port), rightCode, right.record());
        QTRY_COMPARE_WITH_TIMEOUT(right.calls, 1, 5000);
        QVERIFY(right.peer());
        // Unchanged by the five bare connections, and not reset by the successful pairing either.
        QCOMPARE(host->failedHandshakes(), PairingHost::maxFailedHandshakes - 1);
        QCOMPARE(reports.withdrawn, 0);
        QCOMPARE(reports.paired.size(), std::size_t(1));
    }

    // Only a handshake that failed on the key is a wrong code: connections that prove nothing
    // cost an attacker nothing and must not withdraw the code, however many there are.
    void handshakeFailures_strayBytesAndUnknownIdentity_neverWithdraw() {
        HostReports reports;
        auto host = makeHost(reports);
        QVERIFY(!host->start());
        const std::uint16_t port = host->port();
        // Nothing, a single byte, and a longer run of bytes that is no complete greeting.
        const QList<QByteArray> payloads{QByteArray(), QByteArray("x"),
                                         QByteArray::fromHex("1603010010") + QByteArray(16, 'z')};
        // Twice the limit, so counting even half of these connections would withdraw the code. The
        // payloads take turns: round 0 sends nothing, round 1 one byte, round 2 the long one,
        // round 3 nothing again.
        for (int i = 0; i < 2 * PairingHost::maxFailedHandshakes; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port);
            QVERIFY(probe.waitForConnected(2000));
            const QByteArray& bytes = payloads[i % payloads.size()];
            if (!bytes.isEmpty()) {
                probe.write(bytes);
                // The bytes have to be handed to the system before the socket closes, or the round
                // would be no different from a bare connection.
                QVERIFY(probe.waitForBytesWritten(2000));
            }
            probe.close();
        }
        for (int i = 0; i < PairingHost::maxFailedHandshakes; ++i) {
            // A stranger's identity: refused before any key is tried.
            auto stranger = Channel::create(network_.connection(
                hostAt(port).endpoint,
                Transport::parameters(Transport::pairingPSK(wrongCode), "Someone")));
            // Held jointly with the handler, so that a late close after a failed check does not
            // write to a variable that is gone.
            auto closed = std::make_shared<bool>(false);
            stranger->onClose = [closed](const std::optional<NetError>&) { *closed = true; };
            stranger->start();
            // Each stranger is closed before the next one comes, so the final count is read after
            // all of them were dealt with.
            QTRY_VERIFY_WITH_TIMEOUT(*closed, 5000);
        }
        auto joiner = makeJoiner();
        Outcome right;
        joiner->join(hostAt(port), rightCode, right.record());
        QTRY_COMPARE_WITH_TIMEOUT(right.calls, 1, 5000);
        QVERIFY(right.peer());
        // After 40 stray connections and 20 strangers the count is still 0: none of them reached
        // the point where a key is checked.
        QCOMPARE(host->failedHandshakes(), 0);
        QCOMPARE(reports.withdrawn, 0);
    }
};

QTEST_GUILESS_MAIN(TestPairingExchange)
#include "tst_pairingexchange.moc"
