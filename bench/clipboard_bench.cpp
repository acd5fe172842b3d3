// Key latency while a large clipboard crosses: round trips of key messages, one every 2 ms,
// over our Channel on TLS-PSK loopback, first idle, then while a 10 MB image goes the same way
// through ClipboardSync. The receiving side runs in a second thread with its own event loop;
// it echoes each key and takes the clipboard.
//
//   clipboard_bench [transfers=3] [megabytes=10]
#include "app/clipboardsync.h"
#include "core/channel.h"
#include "core/transport.h"
#include "fakeclipboard.h"
#include "platform/net/tlsnetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <vector>

using namespace tw;

namespace {

// The client and the listening side both use this constant, because a TLS-PSK handshake succeeds
// only when both ends hold the same key.
const TransportParameters parameters = Transport::sessionParameters(
    QByteArray::fromHex("5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f5a6b7c8d9e0f1a2b"));

// Echoes keys and takes clipboards; tells the sender with releaseAll when one is taken.
class ReceivingSide {
  public:
    // Listens on loopback only. A connection gets its own Channel and ClipboardSync. One of each
    // is kept, so a second connection would replace the first.
    ReceivingSide() : network_(QHostAddress(QHostAddress::LocalHost)) {
        NetError error;
        listener_ = network_.listener(parameters, &error);
        listener_->setNewConnectionHandler([this](std::unique_ptr<Connection> c) {
            channel_ = Channel::create(std::move(c));
            sync_ = std::make_unique<ClipboardSync>(
                clipboard_,
                [this](const Message& m) {
                    channel_->send(m);
                    return true;
                },
                [this] { return channel_->queuedBytes(); });
            channel_->onMessage = [this](const Message& m) {
                // Keys are answered before the sync sees the message, so an echo carries no
                // clipboard work of its own, only the wait behind other traffic.
                if (std::holds_alternative<msg::Key>(m)) {
                    channel_->send(m);
                    return;
                }
                // A write to the fake clipboard during handle() marks an image as taken. If writes
                // goes from 0 to 1, one ReleaseAll goes back; messages that leave the count alone
                // send nothing.
                const int before = clipboard_.writes;
                sync_->handle(m);
                if (clipboard_.writes != before)
                    channel_->send(msg::ReleaseAll{});
            };
            channel_->start();
        });
        // Started after the handler is set, so a connection cannot arrive without one.
        listener_->start();
    }
    // channel_ is still null if nobody connected. Closing here happens while the members that the
    // handlers reach through this still exist.
    ~ReceivingSide() {
        if (channel_)
            channel_->close();
    }
    quint16 port() const { return listener_->port(); }

  private:
    // Members are destroyed in reverse order: the sync goes before the clipboard and channel it
    // works with, and the network goes last.
    TlsNetwork network_;
    std::unique_ptr<Listener> listener_;
    std::shared_ptr<Channel> channel_;
    FakeClipboard clipboard_;
    std::unique_ptr<ClipboardSync> sync_;
};

struct Figures {
    double median = 0, p90 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

// Takes a copy because it sorts. An empty input gives zeros, since there is no element to index.
Figures figures(std::vector<double> micros) {
    Figures f;
    f.count = micros.size();
    if (micros.empty())
        return f;
    std::sort(micros.begin(), micros.end());
    // Truncates to an index: with 1500 samples, at(0.5) is element 749 and at(0.9) element 1349. q
    // must stay within 0 to 1.
    auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    f.median = at(0.5);
    f.p90 = at(0.9);
    f.p99 = at(0.99);
    f.max = micros.back();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, and the clamp raises that to one transfer.
    const int transfers = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20) : 3;
    const int megabytes = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 16) : 10;

    std::promise<quint16> port;
    QEventLoop* receiverLoop = nullptr;
    QThread* receiver = QThread::create([&] {
        ReceivingSide side;
        QEventLoop loop;
        // Stored before the promise is set, so main can rely on the pointer once get() has
        // returned.
        receiverLoop = &loop;
        port.set_value(side.port());
        loop.exec();
    });
    receiver->start();
    const quint16 receiverPort = port.get_future().get();

    TlsNetwork network;
    const Endpoint to{QStringLiteral("bench"), Transport::serviceType, QStringLiteral("127.0.0.1"),
                      receiverPort, -1};
    auto channel = Channel::create(network.connection(to, parameters));

    QByteArray image(qsizetype{megabytes} * 1000 * 1000, Qt::Uninitialized);
    // The multiplier repeats every 256 bytes, and the shift adds one per 2048 bytes so that blocks
    // differ: byte 0 is 0, byte 1 is 239, byte 2048 is 1.
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7919 + (i >> 11)) & 0xFF);
    FakeClipboard clipboard;
    clipboard.clipboard = {{ClipboardSync::typePng, image}};
    ClipboardSync sync(
        clipboard,
        [&channel](const Message& m) {
            channel->send(m);
            return true;
        },
        [&channel] { return channel->queuedBytes(); });

    enum class Phase { idle, transfer, done };
    Phase phase = Phase::idle;
    std::vector<double> idle, busy, transferMs;
    // Several keys can be in flight during a transfer. Echoes come back in sending order, so the
    // front entry belongs to the next echo.
    std::deque<qint64> sentAt;
    QElapsedTimer clock;
    qint64 transferStart = 0;
    int keysIdle = 0;
    int transfersDone = 0;
    QEventLoop loop;

    QTimer keys;
    keys.setInterval(2);
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        // Stamped before send(), so time spent inside send() counts as latency.
        sentAt.push_back(clock.nsecsElapsed());
        channel->send(msg::Key{38, true, 0x20102, false});
        // 1500 keys at 2 ms make about 3 s of idle samples. The count stops once the phase
        // changes, so the first offer is made here once.
        if (phase == Phase::idle && ++keysIdle == 1500) {
            phase = Phase::transfer;
            transferStart = clock.nsecsElapsed();
            sync.offer();
        }
    });
    channel->onReady = [&] {
        // Clock and keys start when the channel is ready, which keeps the handshake out of the
        // figures.
        clock.start();
        keys.start();
    };
    channel->onMessage = [&](const Message& m) {
        if (std::holds_alternative<msg::Key>(m)) {
            if (sentAt.empty())
                return;
            // The sample is filed by the phase at arrival, so a key sent just before the first
            // offer can land in busy.
            const double us = static_cast<double>(clock.nsecsElapsed() - sentAt.front()) / 1000.0;
            sentAt.pop_front();
            (phase == Phase::idle ? idle : busy).push_back(us);
            return;
        }
        if (std::holds_alternative<msg::ReleaseAll>(m)) {
            // Measured from offer() until the notice is back, so it includes the return trip.
            transferMs.push_back(static_cast<double>(clock.nsecsElapsed() - transferStart) / 1e6);
            if (++transfersDone == transfers) {
                phase = Phase::done;
                loop.quit();
                return;
            }
            // The next transfer follows at once while the keys go on, so the busy samples cover
            // back-to-back transfers.
            transferStart = clock.nsecsElapsed();
            sync.offer();
            return;
        }
        sync.handle(m);
    };
    channel->onClose = [&](const std::optional<NetError>& e) {
        std::fprintf(stderr, "closed early: %s\n", e ? qPrintable(e->description) : "no error");
        loop.quit();
    };
    // If this ends the run, transfersDone is below transfers and the exit code is 1.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // bound on the whole run
    channel->start();
    loop.exec();
    keys.stop();
    // Cleared first, so that our own close is not reported as an early one.
    channel->onClose = nullptr;
    channel->close();

    const Figures a = figures(idle);
    const Figures b = figures(busy);
    std::printf("Key round trips over TLS-PSK loopback, one every 2 ms; %d transfers of a %d MB "
                "image\n",
                transfers, megabytes);
    std::printf(
        "| phase | keys | median µs | p90 µs | p99 µs | max µs |\n|---|---|---|---|---|---|\n");
    std::printf("| idle | %zu | %.1f | %.1f | %.1f | %.1f |\n", a.count, a.median, a.p90, a.p99,
                a.max);
    std::printf("| during transfers | %zu | %.1f | %.1f | %.1f | %.1f |\n", b.count, b.median,
                b.p90, b.p99, b.max);
    std::printf("transfer times ms:");
    for (double ms : transferMs)
        std::printf(" %.0f", ms);
    std::printf("\n");

    // The loop belongs to the other thread, so the quit is queued there. The thread must have
    // finished before its QThread is deleted.
    QMetaObject::invokeMethod(
        receiverLoop, [receiverLoop] { receiverLoop->quit(); }, Qt::QueuedConnection);
    receiver->wait();
    delete receiver;
    return transfersDone == transfers ? 0 : 1;
}
