// TLS-PSK connections and listeners over loopback, against each other and against the
// openssl command-line tools. Everything binds to and dials 127.0.0.1 or ::1 only.
#include "core/channel.h"
#include "core/transport.h"
#include "platform/net/tlsconnection.h"
#include "platform/net/tlslistener.h"
#include "platform/net/tlsnetwork.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <csignal>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

using namespace tw;

namespace {

// keyA is the key the session servers here use, keyB the one that does not match it. Both are 32
// bytes long.
const QByteArray keyA =
    QByteArray::fromHex("8f3a61c2d4e5f60718293a4b5c6d7e8f8f3a61c2d4e5f60718293a4b5c6d7e8f");
const QByteArray keyB =
    QByteArray::fromHex("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

Endpoint loopback(std::uint16_t port, const QString& host = QStringLiteral("127.0.0.1")) {
    return Endpoint{QStringLiteral("test"), Transport::serviceType, host, port, -1};
}

// -2 means getsockopt itself failed. The options checked here expect 1 or 2, so a failed query
// cannot pass for a correct setting.
int intOption(qintptr fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(static_cast<int>(fd), level, name, &value, &size) != 0)
        return -2;
    return value;
}

// A raw connection with everything it reported.
struct Watched {
    explicit Watched(std::unique_ptr<Connection> c) : connection(std::move(c)) {}
    // Not copyable, because the state handler installed by watch points at this object.
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    // The connection may be gone already, since tests reset it to force a close. If it is still
    // there, its handler is cleared first so that no report reaches a half-destroyed Watched.
    ~Watched() {
        if (connection)
            connection->setStateHandler({});
    }

    std::unique_ptr<Connection> connection;
    QList<Connection::State> states;
    std::optional<NetError> error;
    // Looks through the history, not at the current state: once ready was reported this stays
    // true, even after a later failure. That lets tests tell "failed after ready" from "never got
    // ready".
    bool ready() const { return states.contains(Connection::State::ready); }
    bool failed() const { return states.contains(Connection::State::failed); }

    // Installs the handler before start, so the first state change is recorded too. The optional
    // callback runs after the state has been added, which means ready() is already true inside it.
    void watch(std::function<void(Watched&)> onReady = {}) {
        connection->setStateHandler(
            [this, onReady](Connection::State s, const std::optional<NetError>& e) {
                states << s;
                // Reports without an error leave the last one in place, so it can still be read
                // after further state changes.
                if (e)
                    error = e;
                if (s == Connection::State::ready && onReady)
                    onReady(*this);
            });
        connection->start();
    }
};

// A listener on 127.0.0.1 that starts every connection it accepts.
struct Server {
    TlsNetwork network{QHostAddress(QHostAddress::LocalHost)};
    std::unique_ptr<Listener> listener;
    // A deque, because growing at the end does not move its elements. The state handlers and the
    // tests' callbacks hold pointers and references to them. Failed connections stay in it, so an
    // index keeps meaning the same client.
    std::deque<Watched> accepted;
    int handshakeFailures = 0;
    // Copied into each connection as it is accepted. A test can set it after constructing the
    // Server, but has to do so before its client is let in.
    std::function<void(Watched&)> onReady;

    explicit Server(const TransportParameters& parameters,
                    const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                    const TlsListener::Limits& limits = TlsListener::Limits{})
        : network(address, limits) {
        NetError error;
        listener = network.listener(parameters, &error);
        // Ends the whole run: a QVERIFY here would return from the constructor only, and the test
        // would go on without a listener.
        if (!listener)
            qFatal("no listener: %s", qPrintable(error.description));
        listener->setNewConnectionHandler([this](std::unique_ptr<Connection> c) {
            // The Watched must be in its final place before watch is called, since the handler
            // keeps its address.
            accepted.emplace_back(std::move(c));
            accepted.back().watch(onReady);
        });
        listener->setHandshakeFailureHandler([this] { ++handshakeFailures; });
        listener->start();
    }
    // Tests dial whatever port the listener reports, so no fixed port has to be free on the
    // machine.
    std::uint16_t port() const { return listener->port(); }
};

// One channel with everything it reported.
struct ChannelProbe {
    std::shared_ptr<Channel> channel;
    bool ready = false;
    QList<Message> messages;
    // A list, so that a second close report would show up as a wrong size. An entry without a
    // value is a close without error.
    QList<std::optional<NetError>> closes;

    // Sets the callbacks but does not start the channel. The test calls start itself, after
    // replacing any callback it needs.
    explicit ChannelProbe(std::unique_ptr<Connection> connection)
        : channel(Channel::create(std::move(connection))) {
        channel->onReady = [this] { ready = true; };
        channel->onMessage = [this](const Message& m) { messages << m; };
        channel->onClose = [this](const std::optional<NetError>& e) { closes << e; };
    }
    // A channel outlives its owner until closed; a failed check must not leave it calling
    // into a probe that is gone.
    ~ChannelProbe() {
        channel->onClose = nullptr;
        channel->close();
    }
};

// A plain TCP client from a loopback address of its own, sending nothing unless told.
std::unique_ptr<QTcpSocket> rawClient(std::uint16_t port,
                                      const QString& from = QStringLiteral("127.0.0.1")) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from));
    // Only begins to connect; callers wait for the connection themselves.
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return socket;
}

// The socket notices a close by the peer only while events are processed, so tests poll this with
// the QTRY macros.
bool isClosed(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// The first bytes of a ClientHello, and no more: a handshake that stalls.
const QByteArray partialHello = QByteArray::fromHex("160301008001000078030300");

// Empty when the tool is not on the PATH. initTestCase checks that once, so the tests using it do
// not check again.
QString openssl() {
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

} // namespace

// Client and server share this thread's event loop. Waiting is therefore done with the QTRY
// macros, which keep the loop running; blocking until a handshake is over would stop the other
// side. Blocking for a plain TCP connect is fine, as the kernel completes it from the listen
// queue. Each test builds its own server, so no connection or counter carries over to the next.
class TlsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void channel_sameKey_exchangesMessagesBothWays();
    void channel_largestFrameAndBurst_arriveWholeAndInOrder();
    void channel_ipv6Loopback_connects();
    void handshake_keyOrIdentityMismatch_bothSidesFail_data();
    void handshake_keyOrIdentityMismatch_bothSidesFail();
    void listener_onlyAWrongKeyCounts_data();
    void listener_onlyAWrongKeyCounts();
    void listener_stalledHandshake_closedAtDeadline_data();
    void listener_stalledHandshake_closedAtDeadline();
    void listener_perSourceBound_oldestOfThatSourceGoes();
    void listener_totalBound_busiestSourceGivesWay();
    void listener_connectionsBeforeStart_waitInBacklog();
    void listener_addressNotOnThisMachine_reportsError();
    void connection_nothingListening_closesChannelWithError();
    void connection_nonNumericHost_fails();
    void connection_peerCloses_channelClosesWithoutError();
    void connection_sendCompletions_reportSuccessInOrder();
    void connection_cancelledRightAfterLargeSend_peerStillGetsAll();
    void connection_handlers_neverRunInsideTheCall();
    void channel_lastReferenceDroppedInsideHandler_isReleasedCleanly();
    void connection_peerVanished_sendFailsWithoutSignal();
    void socketOptions_bothSides_noDelayAndKeepaliveIdleTwoSeconds();
    void ourServer_opensslClient_data();
    void ourServer_opensslClient();
    void ourClient_opensslServer_data();
    void ourClient_opensslServer();
};

void TlsTest::initTestCase() {
    // When initTestCase fails, Qt Test runs none of the tests, so a missing tool shows as one
    // clear failure.
    QVERIFY2(!openssl().isEmpty(), "the openssl command-line tool is missing");
}

void TlsTest::channel_sameKey_exchangesMessagesBothWays() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    std::shared_ptr<Channel> serverChannel;
    QList<Message> serverGot;
    // Takes the place of the Server's own handler, so the connection goes into a channel held here
    // and server.accepted stays empty. The failure counter is still connected.
    server.listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
        serverChannel = Channel::create(std::move(c));
        serverChannel->onMessage = [&](const Message& m) {
            serverGot << m;
            serverChannel->send(msg::Hello{QStringLiteral("Server")});
        };
        serverChannel->start();
    });

    TlsNetwork network;
    ChannelProbe client(network.connection(loopback(server.port()), parameters));
    // Replaces the probe's callback, which is why it has to set the ready flag itself.
    client.channel->onReady = [&] {
        client.ready = true;
        client.channel->send(msg::Hello{QStringLiteral("Client")});
    };
    client.channel->start();
    // The server speaks only in reply to the client's message, so one message here shows that both
    // directions work.
    QTRY_COMPARE(client.messages.size(), 1);
    QVERIFY(client.ready);
    QCOMPARE(serverGot, (QList<Message>{msg::Hello{QStringLiteral("Client")}}));
    QCOMPARE(client.messages.first(), Message(msg::Hello{QStringLiteral("Server")}));
    QCOMPARE(server.handshakeFailures, 0);
    client.channel->close();
    serverChannel->close();
}

void TlsTest::channel_largestFrameAndBurst_arriveWholeAndInOrder() {
    // Parameters made from a pairing code instead of a session key, so this route gets a working
    // handshake too.
    const auto parameters = Transport::pairingParameters(QStringLiteral("K7M2QX"));
    Server server(parameters);
    std::shared_ptr<Channel> serverChannel;
    QList<Message> serverGot;
    server.listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
        serverChannel = Channel::create(std::move(c));
        serverChannel->onMessage = [&](const Message& m) { serverGot << m; };
        serverChannel->start();
    });

    // The encoded size of a message with an empty name. Filling the name with the maximum minus
    // this size brings the body exactly to the limit, provided each 'y' takes one byte.
    const auto shell = MessageCodec::encode(msg::Hello{QString()})->size();
    const Message big = msg::Hello{QString(Channel::maxBodyLength - shell, QLatin1Char('y'))};
    QList<Message> expected{big};
    // Neighbouring messages always differ, in the code and in the flag, so swapping two of them is
    // noticed. The codes run from 0 to 127 and repeat: i = 128 gives the same message as i = 0.
    // With a big frame at each end, 2002 messages are expected.
    for (int i = 0; i < 2000; ++i)
        expected << Message(msg::Key{static_cast<std::uint16_t>(i % 128), i % 2 == 0, 0, false});
    expected << big;

    TlsNetwork network;
    ChannelProbe client(network.connection(loopback(server.port()), parameters));
    client.channel->onReady = [&] {
        // Everything is sent in one go from inside the ready callback, without returning to the
        // event loop, so the queue has to hold it all and keep the order.
        for (const auto& m : expected)
            client.channel->send(m);
    };
    client.channel->start();
    QTRY_COMPARE_WITH_TIMEOUT(serverGot.size(), expected.size(), 20000);
    QVERIFY(serverGot == expected);
    QVERIFY(client.closes.isEmpty());
    client.channel->close();
    serverChannel->close();
}

void TlsTest::channel_ipv6Loopback_connects() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters, QHostAddress(QHostAddress::LocalHostIPv6));
    TlsNetwork network;
    auto to = loopback(server.port(), QStringLiteral("::1"));
    // On Linux the loopback interface has index 1. The endpoint names it here, and the connection
    // has to work with an interface given.
    to.interfaceIndex = 1;
    ChannelProbe client(network.connection(to, parameters));
    client.channel->start();
    QTRY_VERIFY(client.ready);
    // Each side learns from its own events that the handshake is over, so both are waited for.
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().ready());
    client.channel->close();
}

void TlsTest::handshake_keyOrIdentityMismatch_bothSidesFail_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("identity");
    // Counted as a wrong key only when the identity was right and the key was not.
    QTest::addColumn<int>("wrongKeys");
    QTest::newRow("other key") << keyB << Transport::sessionIdentity << 1;
    QTest::newRow("other identity") << keyA << Transport::pairingIdentity << 0;
    // With both wrong the count stays 0: the unknown identity decides, whatever the key.
    QTest::newRow("other key and identity") << keyB << QByteArray("Someone") << 0;
}

void TlsTest::handshake_keyOrIdentityMismatch_bothSidesFail() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, identity);
    QFETCH(int, wrongKeys);
    // The server side is the same in each row; what varies is the key and identity the client
    // brings.
    Server server(Transport::sessionParameters(keyA));
    TlsNetwork network;
    ChannelProbe client(
        network.connection(loopback(server.port()), Transport::parameters(key, identity)));
    client.channel->start();
    // Exactly one report: a failed handshake must not close the channel twice.
    QTRY_COMPARE(client.closes.size(), 1);
    QVERIFY(client.closes.first().has_value());
    QVERIFY(!client.ready);
    // The connection was accepted at TCP level, so the server has an entry for it, and that entry
    // must fail without ever having been ready.
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().failed());
    QVERIFY(!server.accepted.front().ready());
    QVERIFY(server.accepted.front().error.has_value());
    // For the rows expecting 0 the comparison below holds at once. Handling pending events first
    // gives a wrongly queued report the chance to show.
    QCoreApplication::processEvents();
    QTRY_COMPARE(server.handshakeFailures, wrongKeys);
}

void TlsTest::listener_onlyAWrongKeyCounts_data() {
    QTest::addColumn<QByteArray>("bytes"); // sent raw, then the client closes; empty: none
    QTest::addColumn<QByteArray>("key");   // else a real client with this key and identity
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("counted");
    // An empty key selects the raw socket in the test, so the rows with a key leave the bytes
    // empty and the other way round.
    const QByteArray none;
    QTest::newRow("bare connect and close") << none << none << none << 0;
    QTest::newRow("one byte") << QByteArray("x") << none << none << 0;
    QTest::newRow("malformed hello")
        << QByteArray::fromHex("1603010010") + QByteArray(16, '\xff') << none << none << 0;
    QTest::newRow("hello cut short") << partialHello << none << none << 0;
    QTest::newRow("unknown identity") << none << keyB << QByteArray("Someone") << 0;
    QTest::newRow("wrong key") << none << keyB << Transport::sessionIdentity << 1;
}

void TlsTest::listener_onlyAWrongKeyCounts() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, identity);
    QFETCH(int, counted);
    Server server(Transport::sessionParameters(keyA));
    // Raw route: plain TCP, optional bytes, then close. No TLS client takes part, so the server
    // alone has to tell a broken attempt from a wrong key.
    if (key.isEmpty()) {
        auto probe = rawClient(server.port());
        QVERIFY(probe->waitForConnected(5000));
        if (!bytes.isEmpty()) {
            probe->write(bytes);
            // The bytes have to leave before the close, or the row would test the same as a bare
            // connect.
            QVERIFY(probe->waitForBytesWritten(5000));
        }
        probe->close();
    } else {
        TlsNetwork network;
        ChannelProbe client(
            network.connection(loopback(server.port()), Transport::parameters(key, identity)));
        client.channel->start();
        // The client must have seen its own failure before the server side is judged.
        QTRY_COMPARE(client.closes.size(), 1);
    }
    // Wait for the server to have seen the client go, then for a report it might have queued.
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().failed());
    QCoreApplication::processEvents();
    QCOMPARE(server.handshakeFailures, counted);
}

void TlsTest::listener_stalledHandshake_closedAtDeadline_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("silent") << QByteArray();
    QTest::newRow("hello cut short") << partialHello;
}

void TlsTest::listener_stalledHandshake_closedAtDeadline() {
    QFETCH(QByteArray, bytes);
    TlsListener::Limits limits;
    // Short enough to keep the test quick, long enough for the good client below to finish its
    // handshake over loopback.
    limits.handshakeDeadlineMs = 700;
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters, QHostAddress(QHostAddress::LocalHost), limits);
    QElapsedTimer clock;
    // Started before the connection exists, so the measured time includes the whole of the
    // server's waiting time.
    clock.start();
    auto stalled = rawClient(server.port());
    QVERIFY(stalled->waitForConnected(5000));
    if (!bytes.isEmpty())
        stalled->write(bytes);
    // A client that finished its handshake in time is not touched by the deadline.
    TlsNetwork network;
    ChannelProbe good(network.connection(loopback(server.port()), parameters));
    good.channel->start();
    QTRY_VERIFY(good.ready);

    QTRY_VERIFY_WITH_TIMEOUT(isClosed(*stalled), 5000);
    // Closing too early would be wrong too. The 50 ms allow for a timer that fires slightly ahead
    // of time: with a deadline of 700 ms, anything from 650 ms on passes.
    QVERIFY2(clock.elapsed() >= limits.handshakeDeadlineMs - 50,
             qPrintable(QString::number(clock.elapsed())));
    // Found by its failure, not by its position, as two clients were accepted. The good one must
    // not be the one found: its channel is checked below for having no close report.
    const auto stalledSide = std::find_if(server.accepted.begin(), server.accepted.end(),
                                          [](const Watched& w) { return w.failed(); });
    QVERIFY(stalledSide != server.accepted.end());
    // The code tells a missed deadline from a connection pushed out by a bound, which reports
    // SocketResourceError.
    QCOMPARE(stalledSide->error->code, int(QAbstractSocket::SocketTimeoutError));
    // -1 shows that the socket has been let go, not just marked as failed. The cast holds because
    // the connection was made by a TlsNetwork listener.
    QCOMPARE(static_cast<TlsConnection*>(stalledSide->connection.get())->socketDescriptor(),
             qintptr(-1));
    QCoreApplication::processEvents();
    QVERIFY(good.closes.isEmpty());
    // Running out of time says nothing about the key, so it does not count as a wrong one.
    QCOMPARE(server.handshakeFailures, 0);
}

void TlsTest::listener_perSourceBound_oldestOfThatSourceGoes() {
    TlsListener::Limits limits;
    // Takes the deadline out of play, so that a connection closed below was closed by the bound.
    limits.handshakeDeadlineMs = 0;
    limits.perSource = 3;
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters, QHostAddress(QHostAddress::LocalHost), limits);
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < limits.perSource; ++i) {
        flood.push_back(rawClient(server.port(), QStringLiteral("127.0.0.2")));
        QVERIFY(flood.back()->waitForConnected(5000));
        // Waiting for each accept before the next connect keeps accepted in the same order as
        // flood. The front of both is then the oldest client of 127.0.0.2.
        QTRY_COMPARE(server.accepted.size(), flood.size());
    }
    auto other = rawClient(server.port(), QStringLiteral("127.0.0.3"));
    QVERIFY(other->waitForConnected(5000));
    QTRY_COMPARE(server.accepted.size(), flood.size() + 1);
    QCoreApplication::processEvents();
    for (const Watched& w : server.accepted)
        QVERIFY(!w.failed());

    // One more from the same source: its oldest goes, nobody else's.
    flood.push_back(rawClient(server.port(), QStringLiteral("127.0.0.2")));
    QVERIFY(flood.back()->waitForConnected(5000));
    QTRY_VERIFY(isClosed(*flood.front()));
    QTRY_VERIFY(server.accepted.front().failed());
    QCOMPARE(server.accepted.front().error->code, int(QAbstractSocket::SocketResourceError));
    QCoreApplication::processEvents();
    for (std::size_t i = 1; i < server.accepted.size(); ++i)
        QVERIFY(!server.accepted[i].failed());
    QVERIFY(!isClosed(*other));

    // A real peer from elsewhere is not held up.
    TlsNetwork network;
    // This client dials with the right parameters and from neither of the two addresses used
    // above.
    Watched peer(network.connection(loopback(server.port()), parameters));
    peer.watch();
    QTRY_VERIFY(peer.ready());
    QCOMPARE(server.handshakeFailures, 0);
}

void TlsTest::listener_totalBound_busiestSourceGivesWay() {
    TlsListener::Limits limits;
    limits.handshakeDeadlineMs = 0;
    limits.perSource = 4;
    limits.total = 6;
    Server server(Transport::sessionParameters(keyA), QHostAddress(QHostAddress::LocalHost),
                  limits);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Returns the outcome instead of checking it, because a QVERIFY inside the lambda would only
    // leave the lambda.
    auto open = [&](const char* from) {
        clients.push_back(rawClient(server.port(), QString::fromLatin1(from)));
        return clients.back()->waitForConnected(5000);
    };
    for (const char* from :
         {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2"}) {
        QVERIFY(open(from));
        QTRY_COMPARE(server.accepted.size(), clients.size());
    }
    // A newcomer from a third source: the busiest source's oldest makes room.
    QVERIFY(open("127.0.0.4"));
    QTRY_VERIFY(isClosed(*clients[0]));
    // From a source already waiting: its own oldest goes.
    QVERIFY(open("127.0.0.3"));
    QTRY_VERIFY(isClosed(*clients[1]));
    QTRY_COMPARE(server.accepted.size(), clients.size());
    QCoreApplication::processEvents();
    // Eight clients were opened and two pushed out; indexes 2 to 7 must all be open on both ends.
    for (std::size_t i = 2; i < clients.size(); ++i)
        QVERIFY2(!isClosed(*clients[i]) && !server.accepted[i].failed(),
                 qPrintable(QString::number(i)));
}

void TlsTest::listener_connectionsBeforeStart_waitInBacklog() {
    const auto parameters = Transport::sessionParameters(keyA);
    TlsNetwork network(QHostAddress(QHostAddress::LocalHost));
    NetError error;
    auto listener = network.listener(parameters, &error);
    QVERIFY(listener);
    // The port is known before start, so it can be announced or dialled while nothing is being
    // accepted yet.
    QVERIFY(listener->port() != 0);
    std::deque<Watched> accepted;
    QList<Listener::State> states;
    // Set before start, so the list holds each state from the first one on.
    listener->setStateHandler(
        [&](Listener::State s, const std::optional<NetError>&) { states << s; });
    listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
        accepted.emplace_back(std::move(c));
        accepted.back().watch();
    });

    ChannelProbe client(network.connection(loopback(listener->port()), parameters));
    client.channel->start();
    // Gives the client time to connect and a listener that accepts too early the chance to show
    // it.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(accepted.empty());
    listener->start();
    // The client was connecting before start and is not restarted: the waiting connection itself
    // is picked up and finishes its handshake.
    QTRY_VERIFY(client.ready);
    QCOMPARE(accepted.size(), std::size_t(1));
    QCOMPARE(states, (QList<Listener::State>{Listener::State::ready}));
    listener->cancel();
    // The cancelled state arrives through the event loop, so it is waited for and not expected
    // right after the call.
    QTRY_COMPARE(states.size(), 2);
    QCOMPARE(states.last(), Listener::State::cancelled);
    client.channel->close();
}

void TlsTest::listener_addressNotOnThisMachine_reportsError() {
    // 192.0.2.1 (TEST-NET-1) is on no interface here; binding fails without sending anything.
    TlsNetwork network(QHostAddress(QStringLiteral("192.0.2.1")));
    NetError error;
    auto listener = network.listener(Transport::sessionParameters(keyA), &error);
    QVERIFY(!listener);
    // Without a listener to ask, the error passed in is the only account of the failure. It has to
    // carry both a text and a code other than 0.
    QVERIFY(!error.description.isEmpty());
    QVERIFY(error.code != 0);
}

void TlsTest::connection_nothingListening_closesChannelWithError() {
    std::uint16_t port = 0;
    {
        // The system picks a free port, and the end of the block closes it again. That leaves a
        // port number on which nothing listens.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress(QHostAddress::LocalHost), 0));
        port = closed.serverPort();
    }
    TlsNetwork network;
    ChannelProbe client(network.connection(loopback(port), Transport::sessionParameters(keyA)));
    client.channel->start();
    QTRY_COMPARE(client.closes.size(), 1);
    QVERIFY(client.closes.first().has_value());
    // The socket's own error code has to come through unchanged, so that a refused connection can
    // be told from other failures.
    QCOMPARE(client.closes.first()->code, int(QAbstractSocket::ConnectionRefusedError));
    QVERIFY(!client.ready);
}

void TlsTest::connection_nonNumericHost_fails() {
    TlsNetwork network;
    // A name in place of an address. The failure has to come through the channel's close report,
    // like that of a refused connection; no particular code is asked for.
    ChannelProbe client(network.connection(loopback(1, QStringLiteral("peer.local")),
                                           Transport::sessionParameters(keyA)));
    client.channel->start();
    QTRY_COMPARE(client.closes.size(), 1);
    QVERIFY(client.closes.first().has_value());
}

void TlsTest::connection_peerCloses_channelClosesWithoutError() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    std::shared_ptr<Channel> serverChannel;
    server.listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
        serverChannel = Channel::create(std::move(c));
        // Say goodbye and hang up at once: the message must still arrive before the end.
        serverChannel->onReady = [&] {
            serverChannel->send(msg::Unpair{});
            serverChannel->close();
        };
        serverChannel->start();
    });
    TlsNetwork network;
    ChannelProbe client(network.connection(loopback(server.port()), parameters));
    client.channel->start();
    QTRY_COMPARE(client.closes.size(), 1);
    // A close without a value: the peer ended the stream in order, which is not an error.
    QCOMPARE(client.closes.first(), std::optional<NetError>());
    // Had the close overtaken the message, this list would be empty.
    QCOMPARE(client.messages, (QList<Message>{msg::Unpair{}}));
}

void TlsTest::connection_sendCompletions_reportSuccessInOrder() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    TlsNetwork network;
    Watched client(network.connection(loopback(server.port()), parameters));
    QList<int> completed;
    // Sent before the handshake is done: held, then written in order.
    for (int i = 0; i < 3; ++i) {
        // watch, and with it start, comes after this loop, so nothing can be written yet. The
        // pieces are 1000, 2000 and 3000 bytes long.
        client.connection->send(
            QByteArray(1000 * (i + 1), 'x'),
            [&completed, i](const std::optional<NetError>& e) { completed << (e ? -1 : i); });
    }
    client.watch();
    // A failed send would put -1 in its place, so this list proves both the success and the order.
    QTRY_COMPARE(completed, (QList<int>{0, 1, 2}));
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().ready());
    QByteArray got;
    // Asks for the sum of the three sends in one read: 1000 + 2000 + 3000 = 6000 bytes. Nothing
    // read on the server before, so the data had to be kept until now.
    server.accepted.front().connection->receive(
        6000, [&got](const QByteArray& b, const std::optional<NetError>&) { got = b; });
    QTRY_COMPARE(got.size(), 6000);
    QCOMPARE(got, QByteArray(6000, 'x'));
}

void TlsTest::connection_cancelledRightAfterLargeSend_peerStillGetsAll() {
    // More than the kernel takes at once: the rest leaves after the connection is gone.
    const QByteArray payload(16 * 1024 * 1024, 'z');
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    // Send and cancel happen in the same callback, with no turn of the event loop in between. The
    // state handler is cleared as well, so the rest has to go out without help from the owner.
    server.onReady = [&payload](Watched& w) {
        w.connection->send(payload, {});
        w.connection->setStateHandler({});
        w.connection->cancel();
    };
    TlsNetwork network;
    Watched client(network.connection(loopback(server.port()), parameters));
    client.watch();
    QTRY_VERIFY(client.ready());
    QByteArray got;
    bool done = false;
    // One read for the full 16 MiB. It is answered when that much has arrived or the connection
    // ends, and the size check below tells the two apart.
    client.connection->receive(static_cast<std::size_t>(payload.size()),
                               [&](const QByteArray& b, const std::optional<NetError>&) {
                                   got = b;
                                   done = true;
                               });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    // The size is compared first, as it gives a readable failure; the contents follow as a plain
    // condition.
    QCOMPARE(got.size(), payload.size());
    QVERIFY(got == payload);
    // Then the orderly end.
    bool ended = false;
    client.connection->receive(1, [&ended](const QByteArray& b, const std::optional<NetError>& e) {
        // An orderly end reads as no bytes and no error. A stream cut off without its TLS goodbye
        // must not look like this.
        ended = b.isEmpty() && !e;
    });
    QTRY_VERIFY(ended);
}

void TlsTest::connection_handlers_neverRunInsideTheCall() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    // Ten bytes in one send, read below in two halves, so that the second half can already be
    // waiting when it is asked for.
    server.onReady = [](Watched& w) { w.connection->send(QByteArrayLiteral("abcdefghij"), {}); };
    TlsNetwork network;
    Watched client(network.connection(loopback(server.port()), parameters));
    client.watch();
    QTRY_VERIFY(client.ready());
    QByteArray first;
    client.connection->receive(
        5, [&first](const QByteArray& b, const std::optional<NetError>&) { first = b; });
    QTRY_COMPARE(first, QByteArrayLiteral("abcde"));

    // The rest is already here, yet neither the read nor the cancel report comes at once.
    bool read = false;
    client.connection->receive(
        5, [&read](const QByteArray&, const std::optional<NetError>&) { read = true; });
    // Checked before the event loop runs again. A handler called from inside receive would
    // re-enter its caller, which may be in the middle of changing its own state.
    QVERIFY(!read);
    QTRY_VERIFY(read);
    bool sent = false;
    client.connection->send(QByteArrayLiteral("x"),
                            [&sent](const std::optional<NetError>&) { sent = true; });
    QVERIFY(!sent);
    QTRY_VERIFY(sent);
    // The number of reports before cancel; it must be the same right after the call and grow only
    // once the loop runs.
    const auto before = client.states.size();
    client.connection->cancel();
    QCOMPARE(client.states.size(), before);
    QTRY_COMPARE(client.states.last(), Connection::State::cancelled);
}

void TlsTest::channel_lastReferenceDroppedInsideHandler_isReleasedCleanly() {
    // Owners drop a channel from inside its own callbacks; the connection under it must not
    // be touched after the handler that freed it returns.
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    std::shared_ptr<Channel> serverChannel;
    server.listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
        serverChannel = Channel::create(std::move(c));
        serverChannel->onReady = [&] {
            // Two messages, so that a second one can be at hand when the client closes on the
            // first. The count of 1 at the end shows that it was not delivered after the close.
            serverChannel->send(msg::Ping{});
            serverChannel->send(msg::Ping{});
        };
        serverChannel->start();
    });
    TlsNetwork network;
    auto client = Channel::create(network.connection(loopback(server.port()), parameters));
    // Watches the channel without keeping it alive, which makes its release visible.
    std::weak_ptr<Channel> weak = client;
    int messages = 0;
    bool closed = false;
    client->onMessage = [&](const Message&) {
        ++messages;
        // Closes from inside the message handler, while the channel is still working through
        // received data.
        client->close();
    };
    client->onClose = [&](const std::optional<NetError>&) {
        closed = true;
        client.reset(); // the owner's last reference, from inside the close report
    };
    client->start();
    QTRY_VERIFY(closed);
    // Waited for, because the channel may hold a reference to itself until the close report has
    // returned.
    QTRY_VERIFY(weak.expired());
    QCOMPARE(messages, 1);
    // The server sees the end of the stream.
    QTRY_VERIFY(serverChannel->isClosed());
}

void TlsTest::connection_peerVanished_sendFailsWithoutSignal() {
    // With SIGPIPE at its default, a write into the reset connection that let the signal
    // through would end this process.
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // Qt or the test runner may have changed how SIGPIPE is handled, so the default is set
    // explicitly and the old setting kept.
    QCOMPARE(::sigaction(SIGPIPE, &byDefault, &previous), 0);
    // A failed check returns from the test early; the guard puts the old signal setting back on
    // that path too.
    const auto restore = qScopeGuard([&previous] { ::sigaction(SIGPIPE, &previous, nullptr); });
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    TlsNetwork network;
    Watched client(network.connection(loopback(server.port()), parameters));
    client.watch();
    QTRY_VERIFY(client.ready());
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().ready());
    // Unread data on the server side makes its close a reset.
    client.connection->send(QByteArray(100, 'a'), {});
    // Lets the 100 bytes reach the server before its side is destroyed.
    QTest::qWait(50);
    // Destroys the connection instead of cancelling it. The entry stays in the deque with an empty
    // pointer, which the destructor of Watched allows for.
    server.accepted.front().connection.reset();

    // Writing into a reset connection would raise SIGPIPE and end this process if the layer
    // let it through; instead the sends fail.
    std::optional<NetError> sendError;
    bool ended = false;
    client.connection->receive(
        1, [&ended](const QByteArray&, const std::optional<NetError>&) { ended = true; });
    // One send is not enough: the kernel may take the first write before it learns of the reset.
    // The loop tries up to 50 times with 20 ms between, about one second, and stops at the first
    // error.
    for (int i = 0; i < 50 && !sendError; ++i) {
        client.connection->send(QByteArray(64 * 1024, 'b'),
                                [&sendError](const std::optional<NetError>& e) {
                                    if (e)
                                        sendError = e;
                                });
        QTest::qWait(20);
    }
    // Either the write or the read side can notice the reset first, so a failed send and a failed
    // connection both count.
    QTRY_VERIFY(sendError.has_value() || client.failed());
    QVERIFY(ended || client.failed());
}

void TlsTest::socketOptions_bothSides_noDelayAndKeepaliveIdleTwoSeconds() {
    const auto parameters = Transport::sessionParameters(keyA);
    Server server(parameters);
    TlsNetwork network;
    Watched client(network.connection(loopback(server.port()), parameters));
    client.watch();
    QTRY_VERIFY(client.ready());
    QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().ready());
    // The options are read from the sockets themselves, on the connecting and on the accepting
    // side, as each side has to set its own.
    const QList<qintptr> fds{
        static_cast<TlsConnection*>(client.connection.get())->socketDescriptor(),
        static_cast<TlsConnection*>(server.accepted.front().connection.get())->socketDescriptor()};
    for (qintptr fd : fds) {
        QVERIFY(fd >= 0);
        // Without Nagle's algorithm small messages leave at once instead of waiting for earlier
        // data to be acknowledged.
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
        QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        // On Linux this is the idle time in seconds before the first keepalive probe.
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 2);
    }
}

void TlsTest::ourServer_opensslClient_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("accepted");
    // Only a client that got as far as its Finished under another key tried a wrong key.
    QTest::addColumn<bool>("wrongKey");
    const QString right = QString::fromLatin1(keyA.toHex());
    const QString wrong = QString::fromLatin1(keyB.toHex());
    const QString id = QStringLiteral("Twinhollow");
    const QString suite = QStringLiteral("PSK-AES128-GCM-SHA256");
    auto row = [&wrong](const char* name, QStringList o, bool ok) {
        QTest::newRow(name) << o << ok << o.contains(wrong);
    };
    row("right key",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), suite, QStringLiteral("-psk"), right,
         QStringLiteral("-psk_identity"), id},
        true);
    row("wrong key",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), suite, QStringLiteral("-psk"), wrong,
         QStringLiteral("-psk_identity"), id},
        false);
    row("wrong identity",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), suite, QStringLiteral("-psk"), right,
         QStringLiteral("-psk_identity"), QStringLiteral("Twinhollow-pair")},
        false);
    row("TLS 1.3",
        {QStringLiteral("-tls1_3"), QStringLiteral("-psk"), right, QStringLiteral("-psk_identity"),
         id},
        false);
    for (const char* other :
         {"PSK-AES256-GCM-SHA384", "PSK-CHACHA20-POLY1305", "PSK-AES128-CBC-SHA256",
          // Debian's current OpenSSL no longer builds the DHE-PSK suites.
          "RSA-PSK-AES128-GCM-SHA256", "ECDHE-PSK-AES128-CBC-SHA256"}) {
        row(other,
            {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QString::fromLatin1(other),
             QStringLiteral("-psk"), right, QStringLiteral("-psk_identity"), id},
            false);
    }
}

void TlsTest::ourServer_opensslClient() {
    QFETCH(QStringList, options);
    QFETCH(bool, accepted);
    QFETCH(bool, wrongKey);
    Server server(Transport::sessionParameters(keyA));
    QByteArray got;
    server.onReady = [&got](Watched& w) {
        // Six bytes are "hello" and its newline. The reply goes out from inside the read callback;
        // keeping a reference to w is fine, as the deque does not move its elements.
        w.connection->receive(6,
                              [&got, &w](const QByteArray& bytes, const std::optional<NetError>&) {
                                  got = bytes;
                                  w.connection->send(QByteArrayLiteral("world\n"), {});
                              });
    };

    QProcess client;
    // Error messages of the tool land in the same output, which the exit code check prints on
    // failure.
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(openssl(), QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                        QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                        QStringLiteral("-quiet")} +
                                options);
    QVERIFY(client.waitForStarted(5000));
    // Written without waiting for the handshake. If that fails, the line must not reach the
    // server, which the refused rows check through got.
    client.write("hello\n");
    QByteArray output;
    if (accepted) {
        // The output is added up on each poll, so a reply that arrives in pieces is still found.
        QTRY_VERIFY_WITH_TIMEOUT((output += client.readAll()).contains("world"), 10000);
        QCOMPARE(got, QByteArrayLiteral("hello\n"));
        QVERIFY(server.accepted.front().ready());
        // Our close_notify ends s_client.
        server.accepted.front().connection->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 10000);
        QCOMPARE(server.handshakeFailures, 0);
    } else {
        // Waiting without blocking: the server under test runs on this thread's loop.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, 10000);
        output = client.readAll();
        // The tool must report the failure too; an exit code of 0 would mean it took the session
        // for a good one.
        QVERIFY2(client.exitCode() != 0, output.constData());
        QTRY_VERIFY(!server.accepted.empty() && server.accepted.front().failed());
        QVERIFY(!server.accepted.front().ready());
        QVERIFY(got.isEmpty());
        if (wrongKey) {
            QTRY_COMPARE(server.handshakeFailures, 1);
        } else {
            // A count of 0 holds from the start, so pending events are handled first to let a
            // wrong report show up.
            QCoreApplication::processEvents();
            QCOMPARE(server.handshakeFailures, 0);
        }
    }
}

void TlsTest::ourClient_opensslServer_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("accepted");
    const QString right = QString::fromLatin1(keyA.toHex());
    const QString wrong = QString::fromLatin1(keyB.toHex());
    const QString id = QStringLiteral("Twinhollow");
    // No wrongKey column here: our side is the client, and a client has no count of failed
    // handshakes.
    auto row = [](const char* name, QStringList o, bool ok) { QTest::newRow(name) << o << ok; };
    row("right key",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
         QStringLiteral("PSK-AES128-GCM-SHA256"), QStringLiteral("-psk"), right,
         QStringLiteral("-psk_identity"), id},
        true);
    row("wrong key",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
         QStringLiteral("PSK-AES128-GCM-SHA256"), QStringLiteral("-psk"), wrong,
         QStringLiteral("-psk_identity"), id},
        false);
    row("TLS 1.3 only",
        {QStringLiteral("-tls1_3"), QStringLiteral("-psk"), right, QStringLiteral("-psk_identity"),
         id},
        false);
    row("other suite",
        {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
         QStringLiteral("PSK-AES256-GCM-SHA384"), QStringLiteral("-psk"), right,
         QStringLiteral("-psk_identity"), id},
        false);
}

void TlsTest::ourClient_opensslServer() {
    QFETCH(QStringList, options);
    QFETCH(bool, accepted);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose, and the tool prints the port it got. It serves one
    // connection, uses no certificate, so the key alone can authenticate it, and sends each line
    // back reversed.
    server.start(openssl(), QStringList{QStringLiteral("s_server"), QStringLiteral("-accept"),
                                        QStringLiteral("127.0.0.1:0"), QStringLiteral("-naccept"),
                                        QStringLiteral("1"), QStringLiteral("-nocert"),
                                        QStringLiteral("-rev")} +
                                options);
    QVERIFY(server.waitForStarted(5000));
    QByteArray output;
    const QRegularExpression acceptLine(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    // The tool needs a moment to start listening. Each poll adds new output and searches all of
    // it, so a line split over two reads is still matched.
    QTRY_VERIFY_WITH_TIMEOUT(
        (match = acceptLine.match(QString::fromLatin1(output += server.readAll()))).hasMatch(),
        10000);
    const auto port = static_cast<std::uint16_t>(match.captured(1).toUInt());

    TlsNetwork network;
    Watched client(network.connection(loopback(port), Transport::sessionParameters(keyA)));
    QByteArray got;
    // The callback runs once the handshake is done, so in the refused rows nothing is sent and got
    // stays empty.
    client.watch([&got](Watched& w) {
        w.connection->send(QByteArrayLiteral("hello\n"), {});
        w.connection->receive(
            6, [&got](const QByteArray& b, const std::optional<NetError>&) { got = b; });
    });
    if (accepted) {
        // The line comes back reversed with its newline still at the end: "hello" becomes "olleh".
        // An echo of our own bytes would not pass.
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArrayLiteral("olleh\n"), 10000);
        // The lines about the handshake may have arrived after the last poll, so the rest is
        // fetched before they are checked.
        output += server.readAll();
        // We offer exactly one suite (plus the renegotiation signal) and speak TLS 1.2.
        QVERIFY2(
            output.contains(
                "Client cipher list: PSK-AES128-GCM-SHA256:TLS_EMPTY_RENEGOTIATION_INFO_SCSV\n"),
            output.constData());
        QVERIFY2(output.contains("Protocol version: TLSv1.2"), output.constData());
        QVERIFY2(output.contains("No peer certificate"), output.constData());
    } else {
        // Whatever the reason for the refusal, the client has to fail with an error and without
        // having been ready in between.
        QTRY_VERIFY_WITH_TIMEOUT(client.failed(), 10000);
        QVERIFY(!client.ready());
        QVERIFY(client.error.has_value());
    }
    // Closing our end lets the tool finish its one connection. If it is still running, it is
    // killed and waited for, so that no process outlives the test.
    client.connection.reset();
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished(5000);
    }
}

// Runs with a QCoreApplication, which provides the event loop the tests need without a display.
QTEST_GUILESS_MAIN(TlsTest)
#include "tls_test.moc"
