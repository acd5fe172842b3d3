/*
 * Drives a Channel over a fake connection that the test feeds with bytes, state changes and
 * errors. Incoming data passes through alternating reads, four bytes of big-endian length and then
 * a body of that length, and comes out as decoded messages; outgoing messages are checked as the
 * buffers handed to the fake. Harness installs the callbacks before the start and records what
 * they report. Much of the work completes in the event loop, so tests wait with the QTRY macros or
 * call processEvents() before checking that something did not happen.
 */
#include "core/channel.h"
#include "fakeconnection.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tw;

namespace {

// Builds the length prefix of a frame. For 1048576, which is 0x00100000, the bytes are 00 10 00
// 00. The buffer may start uninitialized because all four bytes are overwritten.
QByteArray header(std::uint32_t length) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

// The length counts the body alone, without its own four bytes. The body need not be valid JSON,
// which lets tests build broken frames.
QByteArray frameOf(const QByteArray& body) {
    return header(static_cast<std::uint32_t>(body.size())) + body;
}

// The encoding result is dereferenced unchecked, so the message must be encodable: no NaN or
// infinite coordinates here.
QByteArray frameOf(const Message& message) {
    return frameOf(*MessageCodec::encode(message));
}

// One channel over a fake connection, with everything it reported.
struct Harness {
    std::shared_ptr<Channel> channel;
    // Points into the connection that the channel owns, so it may be used only as long as the
    // channel holds that connection.
    FakeConnection* fake = nullptr;
    QStringList events; // "ready", "message", "close"
    QList<Message> messages;
    // One element per close report; an empty optional means the channel closed without an error.
    QList<std::optional<NetError>> closes;

    explicit Harness(bool synchronous = false, bool readyOnStart = true) {
        auto connection = std::make_unique<FakeConnection>();
        // The pointer has to be taken before ownership moves into the channel below.
        fake = connection.get();
        fake->setSynchronous(synchronous);
        fake->setReadyOnStart(readyOnStart);
        channel = Channel::create(std::move(connection));
        // The callbacks capture this and are set before start(), so the first event is already
        // recorded.
        channel->onReady = [this] { events << QStringLiteral("ready"); };
        channel->onMessage = [this](const Message& m) {
            events << QStringLiteral("message");
            messages << m;
        };
        channel->onClose = [this](const std::optional<NetError>& e) {
            events << QStringLiteral("close");
            closes << e;
        };
    }

    // The channel outlives the harness until closed; nothing may call back into it after.
    ~Harness() {
        // Clearing the handler first keeps close() from reporting into members that are about to
        // be destroyed.
        channel->onClose = nullptr;
        channel->close();
    }
    // A copy would share the channel, whose callbacks would still write to the original harness.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Returns once the first header read is outstanding, the point from which fed bytes are
    // consumed. It needs a fake that becomes ready on start; otherwise no read is issued and the
    // wait times out.
    void startReady() {
        channel->start();
        QTRY_VERIFY(fake->pendingReceive().has_value());
    }
};

const Message hello = msg::Hello{QStringLiteral("Desk")};
const Message key = msg::Key{12, true, 0x100, false};
const Message move = msg::MouseMove{3.5, -2};

} // namespace

class ChannelTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void receive_chunkedStream_deliversEveryFrameInOrder_data();
    void receive_chunkedStream_deliversEveryFrameInOrder();
    void receive_headerLength_closesOrReadsBody_data();
    void receive_headerLength_closesOrReadsBody();
    void receive_largestBody_isDelivered();
    void receive_badFrameBetweenGoodOnes_skipsOnlyTheBadOne_data();
    void receive_badFrameBetweenGoodOnes_skipsOnlyTheBadOne();
    void receive_streamEnds_closesWithoutError_data();
    void receive_streamEnds_closesWithoutError();
    void receive_readError_closesWithThatError();
    void receive_oneReadOutstanding_nextAfterFrame();
    void start_readyBeforeData_onReadyComesFirst();
    void state_waitingOrFailed_closesWithTheError_data();
    void state_waitingOrFailed_closesWithTheError();
    void state_cancelledBySomeoneElse_closesWithoutError();
    void close_fromInsideOnMessage_stopsReading();
    void close_twiceOrAfterFailure_reportsOnce();
    void close_removesStateHandlerAndCancels();
    void send_frame_isOneBufferWithBigEndianLength();
    void send_afterClose_writesNothing();
    void send_queuedBytes_countUntilTheConnectionHasWritten();
    void send_unencodable_isDroppedAndChannelStaysOpen();
    void send_completesWithError_closesWithThatError();
    void lifetime_startedChannel_livesUntilClosed();
    void lifetime_neverStarted_isReleasedWithOwner();
};

// Qt Test pairs this with the test of the same name without _data and runs that test once per row,
// so the two must be renamed together.
void ChannelTest::receive_chunkedStream_deliversEveryFrameInOrder_data() {
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("synchronous");
    // 1 and 3 split headers, 2 splits both header and body on even bounds, 7 straddles frames.
    for (int chunk : {1, 2, 3, 7, 1 << 20}) {
        QTest::addRow("chunk %d", chunk) << chunk << false;
        QTest::addRow("chunk %d synchronous", chunk) << chunk << true;
    }
}

void ChannelTest::receive_chunkedStream_deliversEveryFrameInOrder() {
    QFETCH(int, chunk);
    QFETCH(bool, synchronous);
    Harness h(synchronous);
    h.startReady();
    const QByteArray stream = frameOf(hello) + frameOf(key) + frameOf(move);
    // mid() shortens the last piece when fewer than chunk bytes are left.
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        h.fake->feed(stream.mid(at, chunk));
        // Lets queued callbacks run between the pieces, so the channel meets each one separately
        // instead of a stream that has already been joined up.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(h.messages.size(), 3);
    QCOMPARE(h.messages, (QList<Message>{hello, key, move}));
    QVERIFY(h.closes.isEmpty());
    QVERIFY(!h.channel->isClosed());
    // After the last frame the channel is back to waiting for a four-byte header.
    QCOMPARE(h.fake->pendingReceive(), std::optional<std::size_t>(4));
}

void ChannelTest::receive_headerLength_closesOrReadsBody_data() {
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << 0u << false;
    QTest::newRow("one") << 1u << true;
    // The limit of 1048576 is inclusive, so the next row is the smallest length refused for being
    // too large.
    QTest::newRow("largest") << 1048576u << true;
    QTest::newRow("one above largest") << 1048577u << false;
    QTest::newRow("all ones") << 0xffffffffu << false;
    // Read as a signed 32-bit number this would be negative and pass a plain upper-bound check.
    QTest::newRow("top bit only") << 0x80000000u << false;
}

void ChannelTest::receive_headerLength_closesOrReadsBody() {
    QFETCH(quint32, length);
    QFETCH(bool, accepted);
    Harness h;
    h.startReady();
    h.fake->feed(header(length));
    if (accepted) {
        // An accepted length shows up as a body read of exactly that size. The body is not fed, so
        // nothing has to be decoded.
        QTRY_COMPARE(h.fake->pendingReceive(), std::optional<std::size_t>(length));
        QVERIFY(!h.channel->isClosed());
    } else {
        QTRY_COMPARE(h.closes.size(), 1);
        // A refused length ends the channel without an error value, since the connection itself
        // reported none.
        QCOMPARE(h.closes.first(), std::optional<NetError>());
        QVERIFY(h.fake->isCancelled());
        QVERIFY(!h.fake->pendingReceive());
    }
}

void ChannelTest::receive_largestBody_isDelivered() {
    // A hello whose JSON text is exactly 1,048,576 bytes long.
    const auto shell = MessageCodec::encode(msg::Hello{QString()})->size();
    const Message big = msg::Hello{QString(Channel::maxBodyLength - shell, QLatin1Char('x'))};
    const QByteArray body = *MessageCodec::encode(big);
    QCOMPARE(body.size(), qsizetype(Channel::maxBodyLength));

    Harness h;
    h.startReady();
    // The key frame behind the large one proves that reading goes on at the right byte afterwards.
    h.fake->feed(frameOf(body) + frameOf(key));
    QTRY_COMPARE(h.messages.size(), 2);
    QCOMPARE(h.messages, (QList<Message>{big, key}));
}

void ChannelTest::receive_badFrameBetweenGoodOnes_skipsOnlyTheBadOne_data() {
    QTest::addColumn<QByteArray>("body");
    // The lengths of these frames are correct, so the channel still knows where the next frame
    // begins. That is why a body that fails to decode costs one message and not the connection.
    QTest::newRow("not JSON") << QByteArray("{\"hello\":");
    QTest::newRow("two case keys") << QByteArray(R"({"ping":{},"hello":{"name":"x"}})");
    QTest::newRow("unknown case") << QByteArray(R"({"teleport":{}})");
    QTest::newRow("array") << QByteArray("[1,2]");
    // The explicit size keeps the NUL byte and what follows it in the body.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4);
}

void ChannelTest::receive_badFrameBetweenGoodOnes_skipsOnlyTheBadOne() {
    QFETCH(QByteArray, body);
    Harness h;
    h.startReady();
    h.fake->feed(frameOf(hello) + frameOf(body) + frameOf(key));
    QTRY_COMPARE(h.messages.size(), 2);
    QCOMPARE(h.messages, (QList<Message>{hello, key}));
    QVERIFY(!h.channel->isClosed());
    QVERIFY(h.closes.isEmpty());
}

// The tail is what arrives of a second frame before the stream ends: nothing, half a header, a
// header alone, or a body lacking its last byte.
void ChannelTest::receive_streamEnds_closesWithoutError_data() {
    QTest::addColumn<QByteArray>("tail");
    const QByteArray frame = frameOf(key);
    QTest::newRow("between frames") << QByteArray();
    QTest::newRow("inside header") << frame.left(2);
    QTest::newRow("after header") << frame.left(4);
    QTest::newRow("inside body") << frame.left(frame.size() - 1);
}

void ChannelTest::receive_streamEnds_closesWithoutError() {
    QFETCH(QByteArray, tail);
    Harness h;
    h.startReady();
    h.fake->feed(frameOf(hello) + tail);
    h.fake->endStream();
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>());
    // The complete frame is still delivered, while the partial one is dropped without a message or
    // an error.
    QCOMPARE(h.messages, (QList<Message>{hello}));
}

void ChannelTest::receive_readError_closesWithThatError() {
    Harness h;
    h.startReady();
    // Four header bytes and two of the body, so the error strikes while a body read is
    // outstanding.
    h.fake->feed(frameOf(hello).left(6));
    const NetError reset{104, QStringLiteral("Connection reset by peer")};
    h.fake->failReceive(reset);
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>(reset));
    QVERIFY(h.messages.isEmpty());
}

void ChannelTest::receive_oneReadOutstanding_nextAfterFrame() {
    Harness h;
    h.startReady();
    // Counts reads issued so far: the first is for a header, the second for its body, and the
    // third, for the next header, comes after the frame is complete.
    QCOMPARE(h.fake->receiveCount(), 1);
    QCOMPARE(h.fake->pendingReceive(), std::optional<std::size_t>(4));
    const QByteArray frame = frameOf(hello);
    h.fake->feed(frame.left(4));
    QTRY_COMPARE(h.fake->pendingReceive(), std::optional<std::size_t>(frame.size() - 4));
    QCOMPARE(h.fake->receiveCount(), 2);
    h.fake->feed(frame.mid(4));
    QTRY_COMPARE(h.messages.size(), 1);
    QCOMPARE(h.fake->receiveCount(), 3);
    QCOMPARE(h.fake->pendingReceive(), std::optional<std::size_t>(4));
}

void ChannelTest::start_readyBeforeData_onReadyComesFirst() {
    // The second argument keeps the fake from becoming ready on start; the test triggers that
    // itself with becomeReady().
    Harness h(false, false);
    // Bytes that arrived before the handshake finished wait for the first read.
    h.fake->feed(frameOf(hello));
    h.channel->start();
    QCoreApplication::processEvents();
    // Before the connection is ready the channel must issue no read, even though bytes are already
    // there.
    QCOMPARE(h.fake->receiveCount(), 0);
    QVERIFY(h.events.isEmpty());
    h.fake->becomeReady();
    QTRY_COMPARE(h.messages.size(), 1);
    QCOMPARE(h.events, (QStringList{QStringLiteral("ready"), QStringLiteral("message")}));
}

void ChannelTest::state_waitingOrFailed_closesWithTheError_data() {
    QTest::addColumn<Connection::State>("state");
    QTest::addColumn<bool>("afterReady");
    // Waiting is treated like a failure: the channel gives up with the reported error instead of
    // holding on for a later attempt.
    QTest::newRow("waiting before ready") << Connection::State::waiting << false;
    QTest::newRow("failed before ready") << Connection::State::failed << false;
    QTest::newRow("failed after ready") << Connection::State::failed << true;
}

void ChannelTest::state_waitingOrFailed_closesWithTheError() {
    QFETCH(Connection::State, state);
    QFETCH(bool, afterReady);
    // afterReady also decides whether the fake becomes ready on start, so in the first two rows
    // the ready event must be absent at the end.
    Harness h(false, afterReady);
    if (afterReady)
        h.startReady();
    else
        h.channel->start();
    const NetError refused{111, QStringLiteral("Connection refused")};
    // Preparing is an ordinary step and must not close the channel; a close here would carry no
    // refused error and fail the comparison below.
    h.fake->reportState(Connection::State::preparing);
    h.fake->reportState(state, refused);
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>(refused));
    QCOMPARE(h.events.contains(QStringLiteral("ready")), afterReady);
    QVERIFY(h.fake->isCancelled());
}

void ChannelTest::state_cancelledBySomeoneElse_closesWithoutError() {
    Harness h;
    h.startReady();
    h.fake->reportState(Connection::State::cancelled);
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>());
}

void ChannelTest::close_fromInsideOnMessage_stopsReading() {
    Harness h;
    // Replaces the harness callback, so messages are still recorded here but events no longer are.
    h.channel->onMessage = [&h](const Message& m) {
        h.messages << m;
        h.channel->close();
    };
    h.startReady();
    h.fake->feed(frameOf(hello) + frameOf(key) + frameOf(move));
    QTRY_COMPARE(h.closes.size(), 1);
    // Gives a wrongly scheduled further read or message the chance to show up before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(h.messages, (QList<Message>{hello}));
    QCOMPARE(h.closes.first(), std::optional<NetError>());
    QVERIFY(!h.fake->pendingReceive());
    // One header and one body were read. A third read would mean that the channel went on after
    // the callback had closed it.
    QCOMPARE(h.fake->receiveCount(), 2);
}

void ChannelTest::close_twiceOrAfterFailure_reportsOnce() {
    Harness h;
    h.startReady();
    const NetError broken{32, QStringLiteral("Broken pipe")};
    h.fake->reportState(Connection::State::failed, broken);
    QTRY_COMPARE(h.closes.size(), 1);
    h.channel->close();
    h.channel->close();
    QCoreApplication::processEvents();
    // The first report stands: closing again neither repeats it nor replaces its error with an
    // empty one.
    QCOMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>(broken));

    Harness twice;
    twice.startReady();
    twice.channel->close();
    twice.channel->close();
    QCoreApplication::processEvents();
    QCOMPARE(twice.closes, (QList<std::optional<NetError>>{std::nullopt}));
}

void ChannelTest::close_removesStateHandlerAndCancels() {
    Harness h;
    h.startReady();
    // Starts with a dummy error, so that an empty value afterwards proves the callback ran.
    std::optional<NetError> seen = NetError{1, QStringLiteral("unset")};
    h.channel->onClose = [&](const std::optional<NetError>& e) {
        seen = e;
        // Callbacks are cleared before the close report is made.
        QVERIFY(!h.channel->onReady && !h.channel->onMessage && !h.channel->onClose);
        QVERIFY(!h.fake->hasStateHandler());
        QVERIFY(h.fake->isCancelled());
    };
    h.channel->close();
    // Checked with no event loop in between: close() makes its report before it returns.
    QCOMPARE(seen, std::optional<NetError>());
    // Bytes after the close reach nobody.
    h.fake->feed(frameOf(hello));
    QCoreApplication::processEvents();
    QVERIFY(h.messages.isEmpty());
}

void ChannelTest::send_frame_isOneBufferWithBigEndianLength() {
    Harness h;
    h.startReady();
    h.channel->send(hello);
    h.channel->send(key);
    const QByteArray body = *MessageCodec::encode(hello);
    // Two messages give two buffers. Header and body sent apart would give four. The check runs
    // before any event processing, so send() hands its buffer over directly.
    QCOMPARE(h.fake->sent().size(), 2);
    QCOMPARE(h.fake->sent().at(0), header(static_cast<std::uint32_t>(body.size())) + body);
    QCOMPARE(h.fake->sent().at(1), frameOf(key));
    QCoreApplication::processEvents();
    QVERIFY(!h.channel->isClosed());
}

// The count covers whole frames, four header bytes included, and drops when the connection reports
// the write as done, not when send() returns. The first comparison must therefore come before the
// event loop runs.
void ChannelTest::send_queuedBytes_countUntilTheConnectionHasWritten() {
    Harness h;
    h.startReady();
    QCOMPARE(h.channel->queuedBytes(), std::uint64_t{0});
    h.channel->send(hello);
    h.channel->send(key);
    QCOMPARE(h.channel->queuedBytes(),
             static_cast<std::uint64_t>(frameOf(hello).size() + frameOf(key).size()));
    QTRY_COMPARE(h.channel->queuedBytes(), std::uint64_t{0});
}

void ChannelTest::send_afterClose_writesNothing() {
    Harness h;
    h.startReady();
    h.channel->close();
    h.channel->send(hello);
    QVERIFY(h.fake->sent().isEmpty());
}

void ChannelTest::send_unencodable_isDroppedAndChannelStaysOpen() {
    Harness h;
    h.startReady();
    // JSON has no spelling for NaN or infinity, so these have no encoding. The message is dropped,
    // and the later send shows that the channel still works.
    h.channel->send(msg::MouseMove{std::numeric_limits<double>::quiet_NaN(), 0});
    h.channel->send(msg::MouseMove{std::numeric_limits<double>::infinity(), 0});
    QCoreApplication::processEvents();
    QVERIFY(h.fake->sent().isEmpty());
    QVERIFY(!h.channel->isClosed());
    h.channel->send(move);
    QCOMPARE(h.fake->sent(), (QList<QByteArray>{frameOf(move)}));
}

void ChannelTest::send_completesWithError_closesWithThatError() {
    Harness h;
    h.startReady();
    const NetError broken{32, QStringLiteral("Broken pipe")};
    h.fake->setSendError(broken);
    h.channel->send(hello);
    // The error arrives through the completion of the send, yet it closes the channel just as a
    // read error does.
    QTRY_COMPARE(h.closes.size(), 1);
    QCOMPARE(h.closes.first(), std::optional<NetError>(broken));
}

// A started channel keeps itself alive without an outside owner until it closes. The test gives up
// its own reference and watches the channel through a weak pointer.
void ChannelTest::lifetime_startedChannel_livesUntilClosed() {
    auto connection = std::make_unique<FakeConnection>();
    FakeConnection* fake = connection.get();
    auto channel = Channel::create(std::move(connection));
    int closes = 0;
    channel->onClose = [&closes](const std::optional<NetError>&) { ++closes; };
    channel->start();
    std::weak_ptr<Channel> weak = channel;
    channel.reset();
    QTRY_VERIFY(fake->pendingReceive().has_value());
    QVERIFY(!weak.expired());
    // This is the last use of fake: once the channel closes, it and the connection it owns may be
    // gone.
    fake->endStream();
    QTRY_COMPARE(closes, 1);
    // Nothing holds the closed channel any more.
    QTRY_VERIFY(weak.expired());
}

void ChannelTest::lifetime_neverStarted_isReleasedWithOwner() {
    auto channel = Channel::create(std::make_unique<FakeConnection>());
    std::weak_ptr<Channel> weak = channel;
    channel.reset();
    // Checked at once, without waiting: a channel that was not started has no reference to itself
    // that would delay its release.
    QVERIFY(weak.expired());
}

QTEST_GUILESS_MAIN(ChannelTest)
#include "channel_test.moc"
