// Round trip of one framed input message over loopback: our Channel over TLS-PSK (TlsNetwork)
// against the same Channel over plain TCP, the floor. The echo side runs in a second thread
// with its own event loop; the measuring side sends the next message when the answer is in.
//
//   roundtrip_bench [round trips=5000] [warm-up=500]
#include "core/channel.h"
#include "core/transport.h"
#include "platform/net/reportqueue.h"
#include "platform/net/tlsnetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

using namespace tw;

namespace {

// The floor: the same connection contract and the same report queue as TlsConnection,
// without TLS. Bench only.
class PlainConnection final : public Connection {
  public:
    // Leaves port_ at 0, which tells start() that the socket is already connected. The parent is
    // cleared because the QTcpServer would otherwise delete a socket that socket_ now owns.
    explicit PlainConnection(QTcpSocket* accepted) : socket_(accepted) {
        socket_->setParent(nullptr);
    }
    // Only stores the target; start() makes the connection. The port must not be 0, which marks an
    // accepted socket.
    PlainConnection(QHostAddress host, quint16 port)
        : socket_(new QTcpSocket), host_(std::move(host)), port_(port) {}
    // Destroying the socket can still emit disconnected, and by then reports_, declared after it,
    // is already gone. Cutting the connections first keeps the lambdas from reaching it.
    ~PlainConnection() override { QObject::disconnect(socket_.get(), nullptr, &context_, nullptr); }

    void setStateHandler(StateHandler handler) override { state_ = std::move(handler); }
    // The state handler must be set before readiness is reported. Accepted sockets run ready at
    // once, outgoing ones when connected fires; both report through reports_ instead of calling
    // the handler here.
    void start() override {
        QObject::connect(socket_.get(), &QIODevice::readyRead, &context_,
                         [this] { reports_.schedule(); });
        QObject::connect(socket_.get(), &QAbstractSocket::disconnected, &context_, [this] {
            ended_ = true;
            reports_.schedule();
        });
        auto ready = [this] {
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            reports_.post([this] {
                if (auto handler = state_)
                    handler(State::ready, std::nullopt);
            });
        };
        if (port_ == 0) {
            ready();
        } else {
            QObject::connect(socket_.get(), &QAbstractSocket::connected, &context_, ready);
            socket_->connectToHost(host_, port_);
        }
    }
    // The receiver and the queued reports are dropped before abort(), which can emit disconnected
    // and schedule again. The flag then makes deliverReceive refuse, even if receive() is called
    // later.
    void cancel() override {
        cancelled_ = true;
        receiver_ = nullptr;
        reports_.clear();
        socket_->abort();
    }
    // Holds one request at a time; a second call replaces the first. Scheduling here matters when
    // the bytes are already buffered, since no further readyRead need come for them.
    void receive(std::size_t length, ReceiveHandler completion) override {
        wanted_ = length;
        receiver_ = std::move(completion);
        reports_.schedule();
    }
    void send(const QByteArray& bytes, SendHandler completion) override {
        socket_->write(bytes);
        // Hands the bytes to the system now, not on a later turn of the event loop, which would
        // add to the measured time.
        socket_->flush();
        if (completion)
            reports_.post([completion] { completion(std::nullopt); });
    }

  private:
    // Returns true if it called the receiver. It waits for the full length unless the peer has
    // ended: with 4 wanted and 3 buffered it returns false, but after a disconnect it passes on
    // the 3.
    bool deliverReceive() {
        if (cancelled_ || !receiver_)
            return false;
        const auto n = static_cast<qint64>(wanted_);
        if (socket_->bytesAvailable() < n && !ended_)
            return false;
        // Emptied before the call, so the handler can ask for the next bytes from within; clearing
        // it afterwards would wipe that new request.
        auto handler = std::exchange(receiver_, nullptr);
        handler(socket_->read(n), std::nullopt);
        return true;
    }

    QObject context_;
    std::unique_ptr<QTcpSocket> socket_;
    QHostAddress host_;
    quint16 port_ = 0;
    StateHandler state_;
    ReceiveHandler receiver_;
    ReportQueue reports_{[this] { return deliverReceive(); }};
    std::size_t wanted_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
};

// Used by both the echo side's listener and the measuring side's connections, as a pre-shared key
// has to match at both ends.
const TransportParameters parameters = Transport::sessionParameters(
    QByteArray::fromHex("5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f1a2b"));

// Answers every message with the same message, over TLS and over plain TCP.
class EchoSide {
  public:
    // Must be built in the thread whose event loop will serve it, because the QTcpServer belongs
    // to the thread that creates it.
    EchoSide() : network_(QHostAddress(QHostAddress::LocalHost)) {
        NetError error;
        tlsListener_ = network_.listener(parameters, &error);
        tlsListener_->setNewConnectionHandler(
            [this](std::unique_ptr<Connection> c) { echo(std::move(c)); });
        tlsListener_->start();
        // Port 0 lets the system pick a free port, which plainPort() reads back.
        plainServer_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&plainServer_, &QTcpServer::newConnection, &plainServer_, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (auto* socket = plainServer_.nextPendingConnection())
                echo(std::make_unique<PlainConnection>(socket));
        });
    }
    ~EchoSide() {
        for (auto& channel : channels_)
            channel->close();
    }
    quint16 tlsPort() const { return tlsListener_->port(); }
    quint16 plainPort() const { return plainServer_.serverPort(); }

  private:
    void echo(std::unique_ptr<Connection> connection) {
        auto channel = Channel::create(std::move(connection));
        // The channel holds this handler, so capturing a shared pointer would form a cycle and
        // keep the channel alive forever. The owning reference is in channels_.
        std::weak_ptr<Channel> weak = channel;
        channel->onMessage = [weak](const Message& m) {
            if (auto c = weak.lock())
                c->send(m);
        };
        channel->start();
        channels_.push_back(channel);
    }

    TlsNetwork network_;
    std::unique_ptr<Listener> tlsListener_;
    QTcpServer plainServer_;
    std::vector<std::shared_ptr<Channel>> channels_;
};

// Times are in microseconds. count is the number of samples kept, which main compares with the
// rounds asked for.
struct Figures {
    double median = 0, p90 = 0, p99 = 0, mean = 0;
    int count = 0;
};

// Keeps one message in flight: onReady sends the first, and each answer triggers the next. Blocks
// in its own event loop until all rounds are done, the channel closes or the time bound passes.
// Without samples all figures stay 0.
Figures measure(std::unique_ptr<Connection> connection, int rounds, int warmup) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    const Message message = msg::Key{38, true, 0x20102, false};
    auto channel = Channel::create(std::move(connection));
    QEventLoop loop;
    QElapsedTimer clock;
    int done = 0;
    channel->onReady = [&] {
        clock.start();
        channel->send(message);
    };
    channel->onMessage = [&](const Message&) {
        // Read first, so that the bookkeeping below is not timed.
        const double us = static_cast<double>(clock.nsecsElapsed()) / 1000.0;
        // With a warm-up of 500, the first 500 answers see done at 0 to 499 and are dropped. The
        // 501st is the first one kept.
        if (done++ >= warmup)
            micros.push_back(us);
        if (done >= warmup + rounds) {
            loop.quit();
            return;
        }
        clock.start();
        channel->send(message);
    };
    channel->onClose = [&](const std::optional<NetError>& e) {
        std::fprintf(stderr, "closed early: %s\n", e ? qPrintable(e->description) : "no error");
        loop.quit();
    };
    // With loop as the context object, the timer cannot fire into a loop that no longer exists
    // once measure has returned.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // bound on the whole run
    channel->start();
    loop.exec();
    // Cleared first, so that the close made here is not reported as an early one.
    channel->onClose = nullptr;
    channel->close();

    Figures f;
    f.count = static_cast<int>(micros.size());
    if (micros.empty())
        return f;
    std::sort(micros.begin(), micros.end());
    // Needs sorted, non-empty samples and rounds the index down. With 5000 samples, p99 takes
    // index 4949 (0.99 * 4999 = 4949.01) and the median index 2499.
    auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    f.median = at(0.5);
    f.p90 = at(0.9);
    f.p99 = at(0.99);
    double sum = 0;
    for (double v : micros)
        sum += v;
    f.mean = sum / static_cast<double>(micros.size());
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi yields 0 for text that is not a number, which the clamp turns into 100 rounds.
    const int rounds = argc > 1 ? std::clamp(std::atoi(argv[1]), 100, 1000000) : 5000;
    const int warmup = argc > 2 ? std::clamp(std::atoi(argv[2]), 0, 100000) : 500;

    std::promise<std::pair<quint16, quint16>> ports;
    QEventLoop* echoLoop = nullptr;
    std::promise<void> loopReady;
    QThread* echo = QThread::create([&] {
        EchoSide side;
        QEventLoop loop;
        echoLoop = &loop;
        // Set after echoLoop is assigned: the future's get() in main orders the two threads, so
        // main can read the pointer afterwards.
        ports.set_value({side.tlsPort(), side.plainPort()});
        loop.exec();
    });
    echo->start();
    const auto [tlsPort, plainPort] = ports.get_future().get();

    TlsNetwork network;
    const QHostAddress loopback(QHostAddress::LocalHost);
    const Endpoint tlsEnd{QStringLiteral("bench"), Transport::serviceType,
                          QStringLiteral("127.0.0.1"), tlsPort, -1};

    // Alternate the two so that neither gets a quieter machine than the other.
    constexpr int passes = 3;
    Figures tls[passes], plain[passes];
    for (int pass = 0; pass < passes; ++pass) {
        plain[pass] =
            measure(std::make_unique<PlainConnection>(loopback, plainPort), rounds, warmup);
        tls[pass] = measure(network.connection(tlsEnd, parameters), rounds, warmup);
    }

    std::printf("Loopback round trip, one key message per frame, %d round trips after %d warm-up\n",
                rounds, warmup);
    std::printf(
        "| run | transport | median µs | p90 µs | p99 µs | mean µs |\n|---|---|---|---|---|---|\n");
    double tlsSum = 0, plainSum = 0;
    // A run that closed early or ran out of time has fewer samples than rounds; one such run makes
    // the exit code 1.
    bool complete = true;
    for (int pass = 0; pass < passes; ++pass) {
        tlsSum += tls[pass].median;
        plainSum += plain[pass].median;
        complete = complete && tls[pass].count == rounds && plain[pass].count == rounds;
        std::printf("| %d | plain TCP | %.1f | %.1f | %.1f | %.1f |\n", pass + 1,
                    plain[pass].median, plain[pass].p90, plain[pass].p99, plain[pass].mean);
        std::printf("| %d | TLS-PSK | %.1f | %.1f | %.1f | %.1f |\n", pass + 1, tls[pass].median,
                    tls[pass].p90, tls[pass].p99, tls[pass].mean);
    }
    // Dividing the sums equals dividing the averages of the medians. TLS medians of 24, 25 and 23
    // against 20, 21 and 19 give 72 / 60 = 1.20.
    std::printf("TLS / plain TCP ratio of the medians: %.2f (target at most 1.5)\n",
                tlsSum / plainSum);

    // The queued call runs quit() in the echo thread, from within its loop. EchoSide is then
    // destroyed in the thread that built it.
    QMetaObject::invokeMethod(
        echoLoop, [echoLoop] { echoLoop->quit(); }, Qt::QueuedConnection);
    // A QThread must have finished before it is deleted, and its lambda uses main's locals by
    // reference.
    echo->wait();
    delete echo;
    return complete ? 0 : 1;
}
