#include "fakediscovery.h"
#include "fakepathmonitor.h"
#include "fakewakemonitor.h"
#include "manualclock.h"
#include "platform/net/tlsnetwork.h"

#include "core/channel.h"
#include "core/transport.h"
#include "link/peerlink.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tw;
using State = PeerLink::State;

namespace {

// The order of the two ids decides who dials: '1' sorts before '9', so the side with smallId dials
// and the side with largeId waits. Tests choose the id by the role they want to check.
const QString smallId = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");
const QString largeId = QStringLiteral("9F8E7D6C-0000-4000-8000-00000000000B");
// Both ends must hold the same 32 bytes for a handshake to succeed; accept_wrongKey_neverConnects
// uses another key of the same length to show the refusal.
const QByteArray sharedKey(32, '\x42');

// Passes everything on to the real network and counts the dials.
class CountingNetwork final : public Network {
  public:
    // Only a reference is kept, so the wrapped network has to outlive this object.
    explicit CountingNetwork(Network& inner) : inner_(inner) {}
    std::unique_ptr<Connection> connection(const Endpoint& to,
                                           const TransportParameters& parameters) override {
        // Counted before the connection exists, so a dial that is refused or never answered counts
        // like one that succeeds.
        ++dials;
        dialed << to.host + QLatin1Char(':') + QString::number(to.port);
        return inner_.connection(to, parameters);
    }
    std::unique_ptr<Listener> listener(const TransportParameters& parameters,
                                       NetError* error) override {
        ++listeners;
        return inner_.listener(parameters, error);
    }
    std::unique_ptr<Listener> listenerOn(const TransportParameters& parameters,
                                         std::uint16_t preferredPort, NetError* error) override {
        // Shares one counter with listener(), so a test sees how often listening was asked for,
        // whichever of the two calls the link used.
        ++listeners;
        return inner_.listenerOn(parameters, preferredPort, error);
    }
    // Names of the test's own table resolve to loopback addresses; numbers stand for themselves.
    void resolve(const QString& host, ResolveHandler handler) override {
        // A host missing from the table goes to the wrapped network's own resolver.
        if (names.contains(host)) {
            const QStringList found = names.value(host);
            // Answers from the event loop, never inside the call, as a real lookup would. The list
            // is copied into the lambda because the local is gone by the time it runs.
            QTimer::singleShot(0, [handler, found] { handler(found, std::nullopt); });
            return;
        }
        inner_.resolve(host, std::move(handler));
    }
    int dials = 0;
    int listeners = 0;
    QStringList dialed; // "host:port" of each dial
    QMap<QString, QStringList> names;

  private:
    Network& inner_;
};

// Counts the browsers and advertisers made, so that a discovery restart shows.
class CountingDiscovery final : public Discovery {
  public:
    explicit CountingDiscovery(Discovery& inner) : inner_(inner) {}
    std::unique_ptr<ServiceAdvertiser> advertiser(const QString& name, const QString& type,
                                                  std::uint16_t port,
                                                  const QMap<QString, QString>& txt) override {
        // Counts attempts, including an advertiser that fails after it starts, so a retried
        // service shows here as one more.
        ++advertisers;
        return inner_.advertiser(name, type, port, txt);
    }
    std::unique_ptr<ServiceBrowser> browser(const QString& type) override {
        ++browsers;
        return inner_.browser(type);
    }
    bool isRunning() const override { return inner_.isRunning(); }
    void watchRunning(std::function<void(bool)> handler) override {
        inner_.watchRunning(std::move(handler));
    }
    int advertisers = 0;
    int browsers = 0;

  private:
    Discovery& inner_;
};

// Discovery whose daemon is gone: every advertiser fails as it starts; browsers find nothing.
class DeadDiscovery final : public Discovery {
    // Reports failure from the event loop after start(), so the link is back out of its own call
    // when the bad news arrives.
    class FailingAdvertiser final : public ServiceAdvertiser {
      public:
        explicit FailingAdvertiser(int* failures) : failures_(failures) {}
        void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
        void start() override {
            // The context object ties the timer to this advertiser: if it is destroyed before the
            // timer fires, the lambda is dropped and does not touch dead members.
            QTimer::singleShot(0, &context_, [this] {
                // Counted even when cancel() has already removed the handler. The counter lives in
                // the DeadDiscovery, which therefore has to outlive its advertisers.
                ++*failures_;
                // Calls a copy, because the handler may cancel or destroy this advertiser and with
                // it handler_ while the call is still running.
                if (auto handler = handler_)
                    handler(State::failed, NetError{-1, QStringLiteral("no daemon")});
            });
        }
        void cancel() override { handler_ = {}; }
        QString name() const override { return {}; }

      private:
        QObject context_;
        StateHandler handler_;
        int* failures_;
    };

  public:
    explicit DeadDiscovery(Discovery& browsers) : browsers_(browsers) {}
    std::unique_ptr<ServiceAdvertiser> advertiser(const QString&, const QString&, std::uint16_t,
                                                  const QMap<QString, QString>&) override {
        return std::make_unique<FailingAdvertiser>(&failures);
    }
    std::unique_ptr<ServiceBrowser> browser(const QString& type) override {
        // Browsing goes to the discovery given at construction; what they find depends on what is
        // published there.
        return browsers_.browser(type);
    }
    bool isRunning() const override { return false; }
    // Drops the handler, so the link is never told that the daemon came back and can rely only on
    // its own retry.
    void watchRunning(std::function<void(bool)>) override {}
    int failures = 0;

  private:
    Discovery& browsers_;
};

// Shortens the delays, in seconds, so that real waits stay brief. At a 0.02 s tick, the 200 ms
// waits in the tests below span about ten ticks, enough to show that nothing happens.
PeerLink::Intervals testIntervals() {
    PeerLink::Intervals intervals;
    intervals.tick = 0.02; // decisions follow the manual clock, ticks only drive them
    // Real time: the tests with failing browsers and advertisers leave the manual clock alone and
    // just wait for the retry.
    intervals.retryDelay = 0.1;
    // Long enough that a single processEvents() right after a wake cannot reach the restart;
    // destroy_connected_callbacksStopAndPeerSeesClose waits 400 ms to get past it.
    intervals.wakeDelay = 0.3;
    // Also the time a good dial by address has to finish its TLS handshake, so it cannot be cut
    // down to a few ticks without failing dials that would succeed.
    intervals.addressAttemptLimit = 0.3;
    return intervals;
}

// One device: its identity, its own platform services and a link, plus what its owner saw.
struct Side {
    Side(const QString& id, const QString& name, Network& tls, FakeDiscovery& lan)
        : identity{id, name}, network(tls), discovery(lan) {
        link = std::make_unique<PeerLink>(identity, network, discovery, path, wake, clock,
                                          testIntervals());
        link->onStateChanged = [this](State state) { states.append(state); };
        link->onMessage = [this](const Message& message) { messages.append(message); };
        QObject::connect(link.get(), &PeerLink::channelReplaced, link.get(),
                         [this] { ++replaced; });
        QObject::connect(link.get(), &PeerLink::knownAddressesChanged, link.get(),
                         [this](const PeerLink::KnownAddresses& known) { reported.append(known); });
    }
    PairedPeer asPeer() const { return PairedPeer{identity.id, identity.name, sharedKey}; }
    QList<QString> hellos() const {
        QList<QString> names;
        for (const Message& message : messages) {
            if (const auto* hello = std::get_if<msg::Hello>(&message))
                names.append(hello->name);
        }
        return names;
    }

    DeviceIdentity identity;
    CountingNetwork network;
    CountingDiscovery discovery;
    FakePathMonitor path;
    FakeWakeMonitor wake;
    ManualClock clock;
    // Declared after the services it works with, so it is destroyed before them.
    std::unique_ptr<PeerLink> link;
    // Each report in order, which shows short passing states that polling state() could miss.
    // Tests clear it to look at one phase alone.
    QList<State> states;
    QList<Message> messages;
    int replaced = 0;
    QList<PeerLink::KnownAddresses> reported;
};

// A port that was free a moment ago.
quint16 freePort() {
    // Listening without a port lets the system choose one, and the probe gives it up on return so
    // that a link can take it. A result of 0 means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// A peer played by the test: a bare channel that answers nothing unless told to.
struct RawPeer {
    std::shared_ptr<Channel> channel;
    QList<Message> received;
    bool ready = false;
    bool closed = false;

    // Dials at once, from the constructor. The callbacks are set before start(), so no event can
    // arrive without a receiver. Tests pass the plain TLS network here, so these dials do not show
    // in a Side's count.
    RawPeer(Network& network, const Endpoint& to, const QByteArray& key) {
        channel = Channel::create(network.connection(to, Transport::sessionParameters(key)));
        channel->onReady = [this] { ready = true; };
        channel->onMessage = [this](const Message& message) { received.append(message); };
        channel->onClose = [this](const std::optional<NetError>&) { closed = true; };
        channel->start();
    }
    ~RawPeer() {
        // Cleared first, so that the close below does not call back into an object being
        // destroyed.
        channel->onClose = nullptr;
        channel->close();
    }
    // Counts the pings so far; to see whether new ones come, a test takes the count before and
    // compares later.
    int pings() const {
        int n = 0;
        for (const Message& message : received)
            n += std::holds_alternative<msg::Ping>(message) ? 1 : 0;
        return n;
    }
};

// Looks the service up by the id in its TXT record, not by its instance name, and skips results
// without a record. It gives nullopt until the service is published, so tests poll it to learn
// that a link is listening.
std::optional<Endpoint> advertisedEndpoint(const FakeDiscovery& lan, const QString& id) {
    for (const BrowseResult& result : lan.results(Transport::serviceType)) {
        if (result.txt && result.txt->value(QStringLiteral("id")) == id)
            return result.endpoint;
    }
    return std::nullopt;
}

constexpr int bound = 10000; // ms; every wait below ends far sooner when things work

} // namespace

class TestPeerLink : public QObject {
    Q_OBJECT

  private:
    // Used by each test's sides and raw peers alike; the CountingNetwork inside each Side keeps
    // their dials apart.
    TlsNetwork tls{QHostAddress(QHostAddress::LocalHost)};

    // Two linked sides, connected and greeted.
    void connectPair(Side& a, Side& b) {
        a.link->setPeer(b.asPeer());
        b.link->setPeer(a.asPeer());
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::connected, bound);
        // A link is connected before the other side's greeting has arrived. Waiting for both
        // greetings keeps a late Hello from landing in the middle of what the test goes on to
        // check.
        QTRY_VERIFY_WITH_TIMEOUT(!a.hellos().isEmpty() && !b.hellos().isEmpty(), bound);
    }

  private Q_SLOTS:
    void setPeer_bothSides_connectAndGreet() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);

        QCOMPARE(a.hellos(), QList<QString>{QStringLiteral("Beta")});
        QCOMPARE(b.hellos(), QList<QString>{QStringLiteral("Alpha")});
        // The exact sequence on the dialing side: nothing seen, service found, handshake done. For
        // B only the last state is checked, since what it passes through depends on how the
        // discovery of A and A's dial interleave.
        QCOMPARE(a.states, (QList<State>{State::searching, State::connecting, State::connected}));
        QCOMPARE(b.states.last(), State::connected);
        // Both sides see each other, yet only the smaller id dials, so one connection is made
        // rather than two that would have to replace each other.
        QCOMPARE(a.network.dials, 1);
        QCOMPARE(b.network.dials, 0);
        QVERIFY(a.link->channel() && b.link->channel());

        // Each side advertises under its name with exactly its own id in the TXT record.
        const auto results = lan.results(Transport::serviceType);
        QCOMPARE(results.size(), 2);
        for (const BrowseResult& result : results) {
            QVERIFY(result.txt);
            QCOMPARE(result.txt->size(), 1);
            const QString id = result.txt->value(QStringLiteral("id"));
            QCOMPARE(result.endpoint.name,
                     id == smallId ? QStringLiteral("Alpha") : QStringLiteral("Beta"));
        }
        // The endpoint the link reports is the one B published, found through B's id.
        QCOMPARE(a.link->peerEndpoint(), advertisedEndpoint(lan, largeId));
    }

    void connectIfNeeded_identifierOrder_onlySmallerDials_data() {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("dials");
        QTest::newRow("smaller") << smallId << largeId << true;
        QTest::newRow("greater") << largeId << smallId << false;
        QTest::newRow("equal") << smallId << smallId << false;
        // By code unit 'a' (0x61) sorts after 'A' (0x41), so this side has the greater id and
        // waits. The two strings are still different, so the test takes the branch for a foreign
        // peer.
        QTest::newRow("differs in case only")
            << QStringLiteral("abc") << QStringLiteral("ABC") << false;
    }

    void connectIfNeeded_identifierOrder_onlySmallerDials() {
        QFETCH(QString, mine);
        QFETCH(QString, theirs);
        QFETCH(bool, dials);
        FakeDiscovery lan;
        Side side(mine, QStringLiteral("Me"), tls, lan);
        // The peer's service, under an unrelated instance name, on a port nobody serves.
        QTcpServer silent;
        // The system completes TCP connections to a listening socket, but nothing here answers
        // TLS, so the smaller side's dial stays open instead of failing and the state holds still.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        lan.injectResult({Endpoint{QStringLiteral("Unrelated"), Transport::serviceType,
                                   QStringLiteral("127.0.0.1"), silent.serverPort(), -1},
                          QMap<QString, QString>{{QStringLiteral("id"), theirs}}});
        // The paired name differs from the instance name "Unrelated", so only the id in the TXT
        // record can link the two.
        side.link->setPeer(PairedPeer{theirs, QStringLiteral("Peer"), sharedKey});

        if (mine == theirs) {
            // This device's own service carries the same id: it is taken as the peer's, and
            // still nobody dials.
            QTRY_VERIFY_WITH_TIMEOUT(side.link->peerEndpoint().has_value(), bound);
        } else {
            // Seeing the peer's service is enough for this state; the greater side reports it too,
            // though it only waits to be dialed.
            QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connecting, bound);
            QCOMPARE(side.link->peerEndpoint()->name, QStringLiteral("Unrelated"));
        }
        QCOMPARE(side.network.dials, dials ? 1 : 0);

        // Later ticks with the attempt spacing long past change nothing for a non-dialer.
        side.clock.advance(60);
        QTest::qWait(200);
        // Checks only whether there was a dial at all, because after a jump of 60 s the smaller
        // side may have dialed again.
        QCOMPARE(side.network.dials > 0, dials);
        QCOMPARE(side.link->state(), State::connecting);
    }

    void connectIfNeeded_failedAttempts_spacedMoreThanTwoSeconds() {
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Me"), tls, lan);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // connections to it are refused at once
        // Port and service are both known, but the port no longer listens, so each attempt ends at
        // once and only the spacing holds back the next.
        lan.injectResult({Endpoint{QStringLiteral("Peer"), Transport::serviceType,
                                   QStringLiteral("127.0.0.1"), port, -1},
                          QMap<QString, QString>{{QStringLiteral("id"), largeId}}});
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Peer"), sharedKey});
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 1, bound);

        // The clock has stood still since the first dial, so exactly 2.0 s have passed. The limit
        // is strict: 2.0 is not enough and 2.01 is.
        side.clock.advance(2.0); // not more than 2 s yet
        QTest::qWait(200);
        QCOMPARE(side.network.dials, 1);
        // A refused dial does not return the link to searching while the peer's service is still
        // seen. Dials to known addresses differ: there the state falls back after each failure.
        QCOMPARE(side.link->state(), State::connecting);
        side.clock.advance(0.01);
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 2, bound);
    }

    void browseResults_onlyOwnService_staysSearching() {
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Me"), tls, lan);
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Peer"), sharedKey});
        // Waits until its own service is out, so the browser has it to pass over along with the
        // two foreign ones added next.
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, smallId).has_value(), bound);
        const int noTxt = lan.injectResult({Endpoint{QStringLiteral("Bare"), Transport::serviceType,
                                                     QStringLiteral("127.0.0.1"), 1, -1},
                                            std::nullopt});
        Q_UNUSED(noTxt);
        // Carries the peer's id under another key, which must not count as a match.
        lan.injectResult({Endpoint{QStringLiteral("NoId"), Transport::serviceType,
                                   QStringLiteral("127.0.0.1"), 2, -1},
                          QMap<QString, QString>{{QStringLiteral("other"), largeId}}});
        QTest::qWait(200);
        QCOMPARE(side.link->state(), State::searching);
        QVERIFY(!side.link->peerEndpoint());
        QCOMPARE(side.network.dials, 0);
    }

    void onTick_pingsFlow_linkStaysUpAndOwnerSeesNoPing() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        const auto channelA = a.link->channel();
        const auto channelB = b.link->channel();
        a.states.clear();
        b.states.clear();

        // 15 s of clock time in 3-second steps; each step waits until a ping came through.
        for (int step = 0; step < 5; ++step) {
            // Each step of 3 s stays under the 4 s silence limit, but two steps without a message
            // would make 6 s. That is why the loop waits for both sides to hear something before
            // the next step.
            a.clock.advance(3.0);
            b.clock.advance(3.0);
            // lastSeen() can equal the new time only if a message arrived after the clock moved.
            QTRY_COMPARE_WITH_TIMEOUT(a.link->lastSeen(), a.clock.now(), bound);
            QTRY_COMPARE_WITH_TIMEOUT(b.link->lastSeen(), b.clock.now(), bound);
        }
        // The clocks have moved 15 s, far past the limit for silence, so only the pings can have
        // kept the link up without a single state report.
        QVERIFY(a.states.isEmpty());
        QVERIFY(b.states.isEmpty());
        QCOMPARE(a.link->channel(), channelA);
        QCOMPARE(b.link->channel(), channelB);
        for (const Side* side : {&a, &b}) {
            for (const Message& message : side->messages)
                QVERIFY(!std::holds_alternative<msg::Ping>(message));
        }
    }

    void onTick_silentPeer_closesAfterFourSeconds() {
        FakeDiscovery lan;
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        // The side has the greater id and never dials, so the raw peer takes the smaller id's part
        // and connects to the advertised listener.
        RawPeer peer(tls, *advertisedEndpoint(lan, largeId), sharedKey);
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connected, bound);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.received.isEmpty(), bound);
        QVERIFY(std::holds_alternative<msg::Hello>(peer.received.first()));
        QCOMPARE(std::get<msg::Hello>(peer.received.first()).name, QStringLiteral("Beta"));

        // What the peer sends reaches the owner, pings excepted, and refreshes the link.
        peer.channel->send(msg::Ping{});
        // The channel keeps order, so once Activate has arrived the ping before it has been
        // handled too. A message count of 1 therefore shows that the ping was held back from the
        // owner.
        peer.channel->send(msg::Activate{true});
        QTRY_COMPARE_WITH_TIMEOUT(side.messages.size(), 1, bound);
        QCOMPARE(side.messages.first(), Message(msg::Activate{true}));

        // 4.0 s of silence is still within the limit: the link keeps pinging.
        side.clock.advance(4.0);
        // Taken after the advance, so the wait below needs a ping that arrives from here on.
        const int pings = peer.pings();
        QTRY_VERIFY_WITH_TIMEOUT(peer.pings() > pings, bound);
        QCOMPARE(side.link->state(), State::connected);

        side.clock.advance(0.05);
        QTRY_VERIFY_WITH_TIMEOUT(peer.closed, bound);
        QVERIFY(!side.link->channel());
        QCOMPARE(side.link->state(), State::searching); // no peer service was ever seen
    }

    void onTick_silence_closesAndSmallerSideReconnects() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        const auto first = a.link->channel();
        a.states.clear();
        b.states.clear();

        // Only A's clock moves, so B has no reason of its own to close. The 4.5 s are past both
        // the 4 s silence limit and the 2 s between dials, so A may dial again without another
        // advance.
        a.clock.advance(4.5); // from A's point of view, B went quiet
        // Looks in the recorded list, because the link may be connected again before state() is
        // polled.
        QTRY_VERIFY_WITH_TIMEOUT(a.states.contains(State::connecting), bound);
        QTRY_VERIFY_WITH_TIMEOUT(a.link->channel() && a.link->channel() != first, bound);
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::connected, bound);
        // One dial for the first connection and one for the reconnect; B closing and waiting adds
        // none of its own.
        QCOMPARE(a.network.dials, 2);
        QCOMPARE(b.network.dials, 0);
        QCOMPARE(b.states.first(), State::connecting); // B saw the close, then the new dial
        QTRY_COMPARE_WITH_TIMEOUT(a.hellos().size(), 2, bound);
    }

    void adopt_secondReadyConnection_replacesFirstAndTellsOwner() {
        FakeDiscovery lan;
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        const Endpoint endpoint = *advertisedEndpoint(lan, largeId);

        RawPeer first(tls, endpoint, sharedKey);
        // The first connection has to be adopted before the second is made, or there would be
        // nothing to replace and no report to the owner.
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connected, bound);
        QCOMPARE(side.replaced, 0);
        const auto adopted = side.link->channel();
        // Cleared here so that the check below covers just the replacement: the link goes from one
        // channel to the other without reporting a state.
        side.states.clear();

        RawPeer second(tls, endpoint, sharedKey);
        QTRY_COMPARE_WITH_TIMEOUT(side.replaced, 1, bound);
        QVERIFY(side.link->channel() != adopted);
        // The link itself closes the old channel; the raw peer did nothing to end it.
        QTRY_VERIFY_WITH_TIMEOUT(first.closed, bound);
        QVERIFY(side.states.isEmpty()); // the replaced channel's close changes nothing
        QCOMPARE(side.link->state(), State::connected);
        QTRY_VERIFY_WITH_TIMEOUT(!second.received.isEmpty(), bound);
        QVERIFY(std::holds_alternative<msg::Hello>(second.received.first()));

        // The new channel carries messages to the owner.
        second.channel->send(msg::RequestControl{});
        QTRY_COMPARE_WITH_TIMEOUT(side.messages.size(), 1, bound);
        QCOMPARE(side.messages.first(), Message(msg::RequestControl{}));
    }

    void extensions_specOnlyPeer_getsOnlyTheAnnouncementAndStaysUp() {
        FakeDiscovery lan;
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        // Set before the peer, so the announcement is ready for the first connection and follows
        // the Hello.
        side.link->setExtensions({{QStringLiteral("clipboard"), 1}});
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);

        // Speaks the fifteen cases only: it answers pings and announces nothing.
        RawPeer peer(tls, *advertisedEndpoint(lan, largeId), sharedKey);
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connected, bound);
        // Needs both opening messages: index 0 is the greeting and index 1 the announcement. The
        // loop over the received messages further down starts at 2 for the same reason.
        QTRY_VERIFY_WITH_TIMEOUT(peer.received.size() >= 2, bound);
        QVERIFY(std::holds_alternative<msg::Hello>(peer.received.at(0)));
        QCOMPARE(peer.received.at(1), Message(msg::Extensions{{{QStringLiteral("clipboard"), 1}}}));
        QVERIFY(side.link->peerExtensions().empty());

        // Messages that belong to an extension. The peer announced none, so send() has to return
        // false for each of them and put nothing on the wire.
        const QList<Message> clipboard = {
            msg::ClipboardOffer{
                1, msg::ClipboardSelection::clipboard, {{QStringLiteral("text/plain"), 2}}},
            msg::ClipboardFetch{1},
            msg::ClipboardChunk{1, QStringLiteral("text/plain"), 0, QByteArrayLiteral("hi")},
            msg::ClipboardRefuse{1, msg::ClipboardRefusal::tooLarge},
            msg::EdgeSide{msg::ScreenSide::left},
            msg::EdgeEnter{0.5},
            msg::EdgeReturn{0.5},
        };
        for (const Message& message : clipboard)
            QVERIFY(!side.link->send(message));
        // A message of the basic set needs no announcement, so it passes the same check that
        // stopped the others.
        QVERIFY(side.link->send(msg::RequestRelease{}));

        // Three steps of 3 s make 9 s, well over the silence limit. The peer's ping after each
        // advance sets lastSeen() to the new time, so the silence never grows beyond 3 s.
        for (int step = 0; step < 3; ++step) {
            side.clock.advance(3.0);
            peer.channel->send(msg::Ping{});
            QTRY_COMPARE_WITH_TIMEOUT(side.link->lastSeen(), side.clock.now(), bound);
        }
        QTRY_VERIFY_WITH_TIMEOUT(peer.pings() >= 3, bound);
        QCOMPARE(side.link->state(), State::connected);
        QVERIFY(!peer.closed);
        // Past the announcement, a peer that knows only the fifteen cases decodes every frame.
        for (qsizetype i = 2; i < peer.received.size(); ++i) {
            const Message& message = peer.received.at(i);
            // extensionOf() yields nothing for a basic message. The case key is the failure text,
            // so a broken run names the message that got through.
            QVERIFY2(!std::holds_alternative<msg::Extensions>(message) &&
                         !MessageCodec::extensionOf(message),
                     MessageCodec::caseKey(message));
        }
        // It was sent before the pings counted above and the channel keeps order, so it must have
        // arrived by now. It also shows that a true result from send() meant the message really
        // went out.
        QVERIFY(peer.received.contains(Message(msg::RequestRelease{})));
    }

    void extensions_announced_keptPerConnectionAndClearedOnReconnect() {
        FakeDiscovery lan;
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        int announcements = 0;
        QObject::connect(side.link.get(), &PeerLink::peerExtensionsChanged, side.link.get(),
                         [&announcements] { ++announcements; });
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        const Endpoint endpoint = *advertisedEndpoint(lan, largeId);

        RawPeer first(tls, endpoint, sharedKey);
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connected, bound);
        QTRY_VERIFY_WITH_TIMEOUT(first.ready, bound);
        first.channel->send(msg::Extensions{{{QStringLiteral("clipboard"), 1}}});
        QTRY_COMPARE_WITH_TIMEOUT(announcements, 1, bound);
        QVERIFY(side.link->peerSpeaks(QStringLiteral("clipboard")));
        QVERIFY(side.messages.isEmpty()); // the link keeps the announcement to itself
        const Message fetch = msg::ClipboardFetch{5};
        QVERIFY(side.link->send(fetch));
        QTRY_VERIFY_WITH_TIMEOUT(first.received.contains(fetch), bound);

        // A fresh connection starts with nothing announced.
        RawPeer second(tls, endpoint, sharedKey);
        QTRY_COMPARE_WITH_TIMEOUT(side.replaced, 1, bound);
        QVERIFY(side.link->peerExtensions().empty());
        QVERIFY(!side.link->send(fetch));
        second.channel->send(msg::Extensions{});
        QTRY_COMPARE_WITH_TIMEOUT(announcements, 2, bound);
        QVERIFY(!side.link->peerSpeaks(QStringLiteral("clipboard")));
    }

    void accept_wrongKey_neverConnects() {
        FakeDiscovery lan;
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        // As long as the right key but with other bytes, so the handshake fails on the content of
        // the key and not on its size.
        RawPeer stranger(tls, *advertisedEndpoint(lan, largeId), QByteArray(32, '\x01'));
        QTRY_VERIFY_WITH_TIMEOUT(stranger.closed, bound);
        QVERIFY(!stranger.ready);
        // The rejected client leaves no trace in the state: the link goes on searching, as if
        // nobody had called.
        QCOMPARE(side.link->state(), State::searching);
        QVERIFY(!side.states.contains(State::connected));
    }

    // ---- Ports and addresses, for when discovery cannot see the peer ----

    void startListener_preferredPort_takenWhileFreeElseAny() {
        FakeDiscovery lan;
        const quint16 port = freePort();
        QVERIFY(port != 0);
        Side a(largeId, QStringLiteral("Alpha"), tls, lan);
        // Has to come before setPeer(), which starts the listener.
        a.link->setListenPort(port);
        a.link->setPeer(PairedPeer{smallId, QStringLiteral("Peer"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        QCOMPARE(a.link->listeningPort(), port);
        // The advertised port must be the one really held, as the other device dials what it reads
        // there.
        QCOMPARE(advertisedEndpoint(lan, largeId)->port, port);

        // The port is held: a second link still listens, elsewhere, and says where.
        FakeDiscovery other;
        // Uses the same id as the first link but its own discovery, so the lookup by id cannot
        // return the first link's service.
        Side b(largeId, QStringLiteral("Beta"), tls, other);
        b.link->setListenPort(port);
        b.link->setPeer(PairedPeer{smallId, QStringLiteral("Peer"), sharedKey});
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(other, largeId).has_value(), bound);
        QVERIFY(b.link->listeningPort() != 0);
        QVERIFY(b.link->listeningPort() != port);
        QCOMPARE(advertisedEndpoint(other, largeId)->port, b.link->listeningPort());
    }

    void knownAddresses_noDiscovery_smallerDialsThemAndBothConnect_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("numeric") << QStringLiteral("127.0.0.1");
        QTest::newRow("host name") << QStringLiteral("beta.test");
    }
    void knownAddresses_noDiscovery_smallerDialsThemAndBothConnect() {
        QFETCH(QString, host);
        // Two networks that cannot see each other's services.
        FakeDiscovery lanA;
        FakeDiscovery lanB;
        const quint16 port = freePort();
        Side a(smallId, QStringLiteral("Alpha"), tls, lanA);
        Side b(largeId, QStringLiteral("Beta"), tls, lanB);
        // Only the "host name" row uses this entry; the numeric row goes straight to its address.
        a.network.names.insert(QStringLiteral("beta.test"), {QStringLiteral("127.0.0.1")});
        // A is told this port by hand below, so B must listen exactly there and not on one chosen
        // by the system.
        b.link->setListenPort(port);
        b.link->setPeer(a.asPeer());
        a.link->setPeer(b.asPeer());
        a.link->setKnownAddresses({{host}, port});

        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::connected, bound);
        QTRY_VERIFY_WITH_TIMEOUT(!a.hellos().isEmpty() && !b.hellos().isEmpty(), bound);
        // Both rows end in the same dial, because the link resolves the name first and connects to
        // the number it got.
        QCOMPARE(a.network.dialed.first(), QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(b.network.dials, 0);
        // Connected all the same: the address came from the list, and no service of the peer was
        // ever seen.
        QVERIFY(!a.link->peerEndpoint());
        // The address that answered goes first; a name given by the user stays behind it.
        const QStringList expected = host == QStringLiteral("127.0.0.1")
                                         ? QStringList{host}
                                         : QStringList{QStringLiteral("127.0.0.1"), host};
        QCOMPARE(a.link->knownAddresses(), (PeerLink::KnownAddresses{expected, port}));
        // The waiting side learns where the dial came from, with its own link port.
        QTRY_VERIFY_WITH_TIMEOUT(!b.reported.isEmpty(), bound);
        // Of the incoming dial only the address is kept. Its source port is a passing one, so B
        // stores the address with the port it listens on itself.
        QCOMPARE(b.reported.last(),
                 (PeerLink::KnownAddresses{{QStringLiteral("127.0.0.1")}, port}));
    }

    void knownAddresses_greaterSide_neverDials() {
        FakeDiscovery lan;
        QTcpServer waiting;
        QVERIFY(waiting.listen(QHostAddress::LocalHost));
        Side side(largeId, QStringLiteral("Beta"), tls, lan);
        side.link->setPeer(PairedPeer{smallId, QStringLiteral("Alpha"), sharedKey});
        side.link->setKnownAddresses({{QStringLiteral("127.0.0.1")}, waiting.serverPort()});
        // Past the 2 s between dials many times over, so a link willing to dial would have done so
        // during the wait.
        side.clock.advance(60);
        QTest::qWait(300);
        QCOMPARE(side.network.dials, 0);
        // Seen from the server's end as well, so a connection that went round the counter would
        // show up.
        QVERIFY(!waiting.hasPendingConnections());
        QCOMPARE(side.link->state(), State::searching);
    }

    void knownAddresses_refused_takenInTurnTwoSecondsApartAndSearchRestartsOnTime() {
        FakeDiscovery lan;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // refused at once
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        side.network.names.insert(QStringLiteral("beta.test"), {QStringLiteral("127.0.0.3")});
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        side.link->setKnownAddresses(
            {{QStringLiteral("127.0.0.2"), QStringLiteral("beta.test")}, port});
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 1, bound);
        // With no service in sight a failed dial returns the link to searching, and the address
        // waits for its next turn.
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::searching, bound);
        const int browsers = side.discovery.browsers;

        side.clock.advance(2.0); // not more than 2 s yet
        QTest::qWait(200);
        QCOMPARE(side.network.dials, 1);
        side.clock.advance(0.01);
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 2, bound);
        QCOMPARE(side.network.dialed, (QStringList{QStringLiteral("127.0.0.2:%1").arg(port),
                                                   QStringLiteral("127.0.0.3:%1").arg(port)}));
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::searching, bound);
        // The baseline has to hold here: about 2 s into the search a failed dial must not restart
        // discovery.
        QCOMPARE(side.discovery.browsers, browsers);

        // Failed dials by address are no end of searching: discovery restarts after 10 s.
        for (int i = 0; i < 4; ++i) {
            side.clock.advance(2.01);
            QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 3 + i, bound);
            QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::searching, bound);
        }
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.browsers, browsers + 1, bound);
        QVERIFY(side.reported.isEmpty()); // nothing answered, nothing learnt
    }

    void knownAddresses_silentAddress_givenUpAfterLimitAndTriedAgain() {
        FakeDiscovery lan;
        QTcpServer mute; // takes the connection, never speaks TLS
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        side.link->setKnownAddresses({{QStringLiteral("127.0.0.1")}, mute.serverPort()});
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 1, bound);
        // The dial hangs in the TLS handshake, so this state lasts for the attempt limit and
        // polling has time to see it.
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::connecting, bound);
        // Given up by the limit, not by the peer: the state settles back to searching.
        QTRY_COMPARE_WITH_TIMEOUT(side.link->state(), State::searching, bound);
        // The limit ran out in real time while the manual clock stood still, so the 2 s between
        // dials still have to pass on the clock.
        side.clock.advance(2.01);
        QTRY_COMPARE_WITH_TIMEOUT(side.network.dials, 2, bound);
    }

    void knownAddresses_discoveryFindsPeer_endpointDialedAndAddressesRefreshed() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        b.link->setPeer(a.asPeer());
        // B's service is up before A starts, so A can find it by browsing and has no need of its
        // stored addresses.
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        const quint16 port = advertisedEndpoint(lan, largeId)->port;
        a.link->setPeer(b.asPeer());
        // A stale address and a name from an earlier run.
        a.link->setKnownAddresses({{QStringLiteral("127.0.0.9"), QStringLiteral("beta.test")}, 1});
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QCOMPARE(a.network.dialed, QStringList{QStringLiteral("127.0.0.1:%1").arg(port)});
        // Seen again: the discovered address replaces the old number; the name stays.
        QCOMPARE(a.link->knownAddresses(),
                 (PeerLink::KnownAddresses{
                     {QStringLiteral("127.0.0.1"), QStringLiteral("beta.test")}, port}));
        // The first report already holds the final list, so the owner never gets to store a
        // half-updated one.
        QCOMPARE(a.reported.first(), a.link->knownAddresses());
    }

    void advertiserFailing_listenerKeptForDialsByAddress() {
        FakeDiscovery lanA;
        // Nothing is published here, so B's browser finds no peer and the connection can come only
        // from A's dial by address.
        FakeDiscovery empty;
        DeadDiscovery dead(empty);
        const quint16 port = freePort();
        Side a(smallId, QStringLiteral("Alpha"), tls, lanA);
        DeviceIdentity beta{largeId, QStringLiteral("Beta")};
        FakePathMonitor path;
        FakeWakeMonitor wake;
        ManualClock clock;
        PeerLink::Intervals intervals = testIntervals();
        intervals.retryDelay = 60.0; // the retry never comes within the test
        // Built by hand because a Side accepts only a FakeDiscovery. It is declared after the
        // fakes it uses, so it is destroyed before them.
        PeerLink b(beta, tls, dead, path, wake, clock, intervals);
        b.setListenPort(port);
        b.setPeer(a.asPeer());
        // The advertiser must have failed before the port is checked; earlier, the check would say
        // nothing about how the link takes the failure.
        QTRY_VERIFY_WITH_TIMEOUT(dead.failures >= 1, bound);
        // The service could not be announced; the listener still takes dials.
        QCOMPARE(b.listeningPort(), port);
        a.link->setPeer(PairedPeer{largeId, beta.name, sharedKey});
        a.link->setKnownAddresses({{QStringLiteral("127.0.0.1")}, port});
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.state(), State::connected, bound);
    }

    void setPeer_equalPeer_keepsConnectionUntouched() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        const auto channel = a.link->channel();
        a.states.clear();
        const int browsers = a.discovery.browsers;

        // A newly built value with the same id, name and key: the link compares contents and
        // leaves everything running.
        a.link->setPeer(b.asPeer());
        QCOMPARE(a.link->channel(), channel);
        QVERIFY(a.states.isEmpty());
        // No new browser means that discovery was left alone as well as the channel.
        QCOMPARE(a.discovery.browsers, browsers);
        QCOMPARE(a.link->state(), State::connected);
    }

    void setPeer_nameOnlyChange_restartsLink() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        const auto channel = a.link->channel();
        a.states.clear();
        const int browsers = a.discovery.browsers;

        PairedPeer renamed = b.asPeer();
        renamed.name = QStringLiteral("Beta (renamed)");
        a.link->setPeer(renamed);
        // Checked without waiting, as setPeer() has dropped the old connection and reported the
        // new search by the time it returns.
        QCOMPARE(a.states.first(), State::searching);
        QCOMPARE(a.discovery.browsers, browsers + 1);
        QVERIFY(a.link->channel() != channel);
        QCOMPARE(a.link->peer(), std::optional<PairedPeer>(renamed));

        // The first dial was made at the clock's start, and the 2 s spacing still counts across
        // the change of peer.
        a.clock.advance(3); // past the attempt spacing, so A dials again at once
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::connected, bound);
    }

    void setPeer_none_closesEverythingWithOneReport() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        a.states.clear();
        b.states.clear();

        a.link->setPeer(std::nullopt);
        // One report in all: closing the channel, the listener and the browser must not add a
        // searching or connecting on the way down.
        QCOMPARE(a.states, QList<State>{State::unpaired});
        QCOMPARE(a.link->state(), State::unpaired);
        QVERIFY(!a.link->channel());
        QVERIFY(!a.link->peer());
        QTRY_VERIFY_WITH_TIMEOUT(!advertisedEndpoint(lan, smallId), bound);
        // B may pass through connecting while it still sees A's service. It settles on searching
        // once that service is gone, so the two waits are kept apart.
        QTRY_VERIFY_WITH_TIMEOUT(b.link->state() != State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::searching, bound);
        // Gives late close events time to arrive, so that the repeated check would catch a report
        // made after setPeer() returned.
        QTest::qWait(100);
        QCOMPARE(a.states, QList<State>{State::unpaired});
    }

    void setPeer_noneWhileDialingAndAccepting_closesThemSilently() {
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        // A peer service that accepts TCP but never answers the handshake keeps the dial open.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        lan.injectResult({Endpoint{QStringLiteral("Beta"), Transport::serviceType,
                                   QStringLiteral("127.0.0.1"), mute.serverPort(), -1},
                          QMap<QString, QString>{{QStringLiteral("id"), largeId}}});
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        // The dial has to have reached the server, or there would be no half-open connection for
        // setPeer() to close.
        QTRY_VERIFY_WITH_TIMEOUT(mute.hasPendingConnections(), bound);
        // Declared after the server, which is the socket's parent, so the socket is deleted first
        // and the server does not delete it a second time.
        std::unique_ptr<QTcpSocket> dialed(mute.nextPendingConnection());
        // And a client that connects to this side's listener and never starts the handshake.
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, smallId).has_value(), bound);
        QTcpSocket lurker;
        lurker.connectToHost(QHostAddress::LocalHost, advertisedEndpoint(lan, smallId)->port);
        // The connection can be complete on this end before the link's listener has handled it,
        // which is why a short wait follows.
        QVERIFY(lurker.waitForConnected(bound));
        QTest::qWait(100); // let the listener take it in
        side.states.clear();

        side.link->setPeer(std::nullopt);
        QCOMPARE(side.states, QList<State>{State::unpaired});
        // Neither socket is closed by the test, so both can become unconnected only through the
        // link dropping its unfinished dial and its unfinished client.
        QTRY_COMPARE_WITH_TIMEOUT(dialed->state(), QAbstractSocket::UnconnectedState, bound);
        QTRY_COMPARE_WITH_TIMEOUT(lurker.state(), QAbstractSocket::UnconnectedState, bound);
        QCOMPARE(side.states, QList<State>{State::unpaired});
    }

    // The rule behind the counts: a report restarts discovery if it is satisfied and differs from
    // the one before, and the first is only remembered.
    void pathReports_data() {
        using Path = PathMonitor::Path;
        using Interface = PathMonitor::Interface;
        using Kind = PathMonitor::InterfaceKind;
        QTest::addColumn<QList<Path>>("reports");
        QTest::addColumn<int>("restarts");
        const Path wired{true,
                         {Interface{QStringLiteral("eth0"), Kind::wiredEthernet},
                          Interface{QStringLiteral("lo"), Kind::loopback}}};
        const Path wifi{true, {Interface{QStringLiteral("wlan0"), Kind::wifi}}};
        const Path down{false, {}};
        QTest::newRow("first report only recorded") << QList<Path>{wired} << 0;
        QTest::newRow("same report again") << QList<Path>{wired, wired} << 0;
        QTest::newRow("other satisfied path") << QList<Path>{wired, wifi} << 1;
        QTest::newRow("unsatisfied path") << QList<Path>{wired, down} << 0;
        // The unsatisfied report restarts nothing but is remembered, so the same wired path now
        // differs from the last one and counts as a change: 0 for the loss, 1 for the return.
        QTest::newRow("back from unsatisfied") << QList<Path>{wired, down, wired} << 1;
        QTest::newRow("two changes") << QList<Path>{wired, wifi, wired} << 2;
    }

    void pathReports() {
        QFETCH(QList<PathMonitor::Path>, reports);
        QFETCH(int, restarts);
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        // Monitoring begins when the link is constructed, before it has a peer.
        QVERIFY(side.path.started);
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        // The first service must be up before any report, so that each restart adds one advertiser
        // to a known count of 1.
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.advertisers, 1, bound);
        for (const auto& report : reports)
            side.path.report(report);
        // Compared without waiting, as a restart makes its browser within the report itself; the
        // advertiser may follow later, so its count is polled.
        QCOMPARE(side.discovery.browsers, 1 + restarts);
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.advertisers, 1 + restarts, bound);
        // The listener is renewed along with the browser: for "two changes" each count reaches 3.
        QCOMPARE(side.network.listeners, 1 + restarts);
    }

    void wake_connected_restartsDiscoveryLaterAndKeepsChannel() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        const auto channel = a.link->channel();
        a.states.clear();
        QCOMPARE(a.discovery.browsers, 1);

        a.wake.fire();
        // Runs what is already due, so a restart merely posted to the event loop would be caught
        // by the next check.
        QCoreApplication::processEvents();
        QCOMPARE(a.discovery.browsers, 1); // not at once: the network needs a moment after wake
        QTRY_COMPARE_WITH_TIMEOUT(a.discovery.browsers, 2, bound);
        // Waking renews discovery only. A connection that survived the sleep is kept, and a dead
        // one is left to the silence limit.
        QCOMPARE(a.link->channel(), channel);
        QCOMPARE(a.link->state(), State::connected);
        QVERIFY(a.states.isEmpty());
        // The new browser finds the peer again.
        QTRY_VERIFY_WITH_TIMEOUT(a.link->peerEndpoint().has_value(), bound);
    }

    void onTick_searchingTenSeconds_restartsOncePerTenSeconds() {
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        QCOMPARE(side.discovery.browsers, 1);

        side.clock.advance(10.0); // not more than ten seconds yet
        QTest::qWait(100);
        QCOMPARE(side.discovery.browsers, 1);
        // From 10.0 to 10.05 s, just past the limit, so the second browser comes now and the count
        // starts again from here.
        side.clock.advance(0.05);
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.browsers, 2, bound);
        // The count started again: later ticks within the next ten seconds do not restart.
        side.clock.advance(9.0);
        QTest::qWait(100);
        QCOMPARE(side.discovery.browsers, 2);
        // 9.0 s plus 1.1 s make 10.1 s since the last restart, so the third browser is due.
        side.clock.advance(1.1);
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.browsers, 3, bound);
        QCOMPARE(side.link->state(), State::searching);
        QCOMPARE(side.states, QList<State>{State::searching}); // restarts report nothing
    }

    // Both states must lead to a new browser; a browser that is waiting is not left to recover by
    // itself.
    void browserFails_retriedAfterDelay_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("failed") << static_cast<int>(ServiceBrowser::State::failed);
        QTest::newRow("waiting") << static_cast<int>(ServiceBrowser::State::waiting);
    }

    void browserFails_retriedAfterDelay() {
        QFETCH(int, state);
        FakeDiscovery lan;
        Side side(smallId, QStringLiteral("Alpha"), tls, lan);
        side.link->setPeer(PairedPeer{largeId, QStringLiteral("Beta"), sharedKey});
        // The browser has to be registered before it can be made to fail.
        QTRY_COMPARE_WITH_TIMEOUT(lan.browserCount(Transport::serviceType), 1, bound);
        lan.failBrowsers(Transport::serviceType, static_cast<ServiceBrowser::State>(state),
                         NetError{-65563, QStringLiteral("daemon gone")});
        QTRY_COMPARE_WITH_TIMEOUT(side.discovery.browsers, 2, bound);
        // One and not two: the failed browser was let go when its replacement was made.
        QTRY_COMPARE_WITH_TIMEOUT(lan.browserCount(Transport::serviceType), 1, bound);
        QCOMPARE(side.discovery.advertisers, 1); // the listener was left alone
    }

    void advertiserFails_listenerAndServiceRetried() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        // Hits whichever advertiser comes next, so it is set before B gets its peer. A has none
        // yet and cannot use it up.
        lan.failNextAdvertiser(Transport::serviceType,
                               NetError{-65537, QStringLiteral("no daemon")});
        b.link->setPeer(a.asPeer());
        // The first listener belonged to the failed service and the second comes with the retry,
        // which renews both together. The browser is not touched.
        QTRY_COMPARE_WITH_TIMEOUT(b.network.listeners, 2, bound);
        QTRY_VERIFY_WITH_TIMEOUT(advertisedEndpoint(lan, largeId).has_value(), bound);
        QCOMPARE(b.discovery.browsers, 1);
        a.link->setPeer(b.asPeer());
        QTRY_COMPARE_WITH_TIMEOUT(a.link->state(), State::connected, bound);
        QTRY_COMPARE_WITH_TIMEOUT(b.link->state(), State::connected, bound);
    }

    void destroy_connected_callbacksStopAndPeerSeesClose() {
        FakeDiscovery lan;
        Side a(smallId, QStringLiteral("Alpha"), tls, lan);
        Side b(largeId, QStringLiteral("Beta"), tls, lan);
        connectPair(a, b);
        a.wake.fire(); // a restart still scheduled must not run on a gone link
        a.link.reset();
        // The link has to take its handler back, as the monitor outlives it and could otherwise
        // call into freed memory.
        QVERIFY(!a.wake.hasHandler());
        QVERIFY(a.path.cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(b.link->state() != State::connected, bound);
        // Longer than the wake delay of 0.3 s, so the restart that was scheduled above would fall
        // within this wait if it were still pending.
        QTest::qWait(400);
    }
};

// Runs the tests under a QCoreApplication, which gives timers and sockets an event loop without
// needing a display. The moc output is included below because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestPeerLink)
#include "tst_peerlink.moc"
