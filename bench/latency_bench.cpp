// End-to-end latency of a remote keyboard and mouse, between the two test hosts: from an event
// produced on A's display ("physical", through Xvfb's own devices) to the injected event seen
// by a window on B's display, one event in flight at a time. Measured the same way, in the same
// run: Twinhollow; the floors (XTest to an XInput 2 listener on one display; a minimal relay,
// bench/latency_relay.cpp, over plain TCP across the same virtual link; a loopback TLS ping-pong
// of one frame with the program's own transport); and Barrier (server in A, client in B, TLS
// on). Then 1,000 motion events a second for 10 s for each program, and the cost of a paired,
// connected, idle Twinhollow over one minute, apart and while A drives B. Last, Twinhollow
// again with A's session on a headless sway, A's input from the Wayland test client's virtual
// keyboard and pointer (a command on its standard input each) and taken by the capture window.
//
// Runs under tests/tools/in-testhosts.sh (bench/latency.sh):
//   latency_bench [--out DIR] [--count N] [--flood-seconds S] [--idle-seconds S] [--rounds R]
//                 [--no-barrier]
// Writes DIR/latency.md (the tables), DIR/latency.png (latency distributions) and
// DIR/latency-samples.csv.

#include "e2ehost.h"

#include "core/channel.h"
#include "core/transport.h"
#include "platform/net/tlsnetwork.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/keysym.h>

using tw::e2e::Host;
using tw::test::XTestClient;

namespace {

// The steady clock does not jump when the wall clock is set. One process produces the events and
// watches both displays, so the two stamps of a sample come from the same clock and can be
// subtracted.
double nowUs() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

// Flushed line by line, because stdout into a pipe or file is buffered in blocks and progress
// would show up late.
void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Percentiles cover the events that arrived. Those that timed out are counted in lost and do not
// stretch the tail.
struct Stats {
    std::vector<double> us; // sorted
    int lost = 0;
    // Takes the nearest element without interpolating: with 1000 samples, p99 is lround(989.01) =
    // 989 and p50 is lround(499.5) = 500. No samples give NAN, which f1 prints as a dash.
    double at(double q) const {
        if (us.empty())
            return NAN;
        return us[static_cast<size_t>(std::lround(q * static_cast<double>(us.size() - 1)))];
    }
    double p50() const { return at(0.5); }
    double p90() const { return at(0.9); }
    double p99() const { return at(0.99); }
    double max() const { return us.empty() ? NAN : us.back(); }
};

// Sorts before building the Stats, which at() and max() depend on, as does the curve in plot().
Stats finish(std::vector<double> us, int lost) {
    std::sort(us.begin(), us.end());
    return Stats{std::move(us), lost};
}

QString f1(double v) {
    return std::isnan(v) ? QStringLiteral("–") : QString::number(v, 'f', 0);
}

// CPU seconds and wake-ups (context switches of every thread) of one process, from /proc.
struct ProcSample {
    // User and system time since the process started. Like switches, it is a running total, so the
    // callers subtract two samples.
    double cpu = 0;
    long long switches = 0;
    long long rssKb = 0;
};

// A pid of 0 or less, or a process that cannot be read, leaves zeros instead of an error.
ProcSample sample(qint64 pid) {
    ProcSample s;
    if (pid <= 0)
        return s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may itself contain spaces or a ')', so
        // splitting starts after the last one. Element 0 is then field 3 of the line, which puts
        // utime (14) at index 11 and stime (15) at index 12. With 100 ticks a second, 250 and 50
        // ticks give 3.0 s.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (fields.size() > 13)
            s.cpu = (fields[11].toDouble() + fields[12].toDouble()) /
                    static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The status file of the process counts the switches of its main thread only, so the threads
    // are added up one by one.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        // A thread can end between the listing and this open; it is then left out.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The line reads like "VmRSS:   45678 kB": the label is cut off, the padding trimmed,
            // and the number taken up to the next space.
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return s;
}

// Context switches per thread, by thread name, to show where idle wake-ups come from.
std::map<QString, long long> switchesByThread(qint64 pid) {
    std::map<QString, long long> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll().trimmed());
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Threads that share a name are added into one entry, so a pool shows up as a single
            // figure.
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:"))
                out[name] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return out;
}

// Events at the start of each series that are not counted: the first events after a start
// run on cold caches and on state made when first needed, in every program measured. Even, so
// that the counted keys still go down and up in pairs.
constexpr int warmupEvents = 4;
static_assert(warmupEvents % 2 == 0);

// Physical input on one display, watched on another (or the same).
class Probe {
  public:
    // Keeps references, so both clients must outlive the probe. Passing the same client twice
    // measures a single display.
    Probe(XTestClient& from, XTestClient& to) : from_(from), to_(to) {}

    // Waits for the next event of `to` that satisfies pred, at most timeoutUs.
    template <typename Pred> std::optional<double> next(Pred pred, double timeoutUs) {
        // Reads what has arrived, searches from seen_ on, then sleeps on the X connection until
        // more comes or time runs out. Events that do not match are consumed too, so a later call
        // does not see them. The returned time is when the event was read here, not the X server's
        // own stamp.
        const double deadline = nowUs() + timeoutUs;
        for (;;) {
            to_.pump();
            for (; seen_ < to_.events.size(); ++seen_) {
                if (pred(to_.events[seen_])) {
                    const double t = nowUs();
                    // The return skips the loop's own increment; without this the same event would
                    // match again on the next call.
                    ++seen_;
                    return t;
                }
            }
            // Checked after the search, so an event that is already there is found even when the
            // deadline has just passed.
            const double left = deadline - nowUs();
            if (left <= 0)
                return std::nullopt;
            pollfd p{ConnectionNumber(to_.display()), POLLIN, 0};
            // poll takes whole milliseconds. With 400 µs left the division gives 0, and the
            // minimum of 1 keeps the loop from spinning.
            poll(&p, 1, std::max(1, static_cast<int>(left / 1000)));
        }
    }
    // Pumps before clearing, so that late events of an earlier measurement are read and thrown
    // away instead of matching the next one.
    void reset() {
        to_.pump();
        to_.clear();
        seen_ = 0;
    }

    Stats keys(int count) {
        const int kcFrom = XKeysymToKeycode(from_.display(), XK_a);
        const int kcTo = XKeysymToKeycode(to_.display(), XK_a);
        std::vector<double> us;
        int lost = 0;
        reset();
        for (int i = 0; i < count + warmupEvents; ++i) {
            const bool press = i % 2 == 0;
            const int type = press ? XI_KeyPress : XI_KeyRelease;
            const double t0 = nowUs();
            from_.physicalKey(kcFrom, press);
            const auto t1 = next(
                [&](const XTestClient::Event& e) { return e.type == type && e.detail == kcTo; },
                500000);
            if (!t1)
                ++lost;
            else if (i >= warmupEvents)
                us.push_back(*t1 - t0);
            if (to_.events.size() > 4096)
                reset();
        }
        return finish(std::move(us), lost);
    }

    Stats motions(int count) {
        std::vector<double> us;
        int lost = 0;
        reset();
        for (int i = 0; i < count + warmupEvents; ++i) {
            const double t0 = nowUs();
            from_.physicalMotion(i % 2 == 0 ? 1 : -1, 0);
            const auto t1 =
                next([](const XTestClient::Event& e) { return e.type == XI_Motion; }, 500000);
            if (!t1)
                ++lost;
            else if (i >= warmupEvents)
                us.push_back(*t1 - t0);
            if (to_.events.size() > 4096)
                reset();
        }
        return finish(std::move(us), lost);
    }

    // `rate` motions a second for `seconds`, sent on time whatever arrives; counts the motion
    // events that arrive.
    struct Flood {
        int sent = 0;
        int delivered = 0;
        double lateUs = 0; // how far the sender fell behind its schedule at worst
    };
    // Sends by a fixed timetable and counts arrivals while it waits. Each due time is worked out
    // from the start, not from the previous send, so a delay is caught up and does not push back
    // the rest. A rate of 1000 for 10 s gives 10000 motions, 1000 µs apart.
    Flood flood(int rate, int seconds) {
        Flood f;
        reset();
        const int total = rate * seconds;
        const double period = 1e6 / rate;
        const double start = nowUs();
        int delivered = 0;
        // Shared by the waiting loop and the straggler loop. The list is cleared only after its
        // events are counted, and seen_ must go back to 0 with it.
        auto count = [&] {
            to_.pump();
            for (; seen_ < to_.events.size(); ++seen_) {
                if (to_.events[seen_].type == XI_Motion)
                    ++delivered;
            }
            if (to_.events.size() > 65536) {
                to_.clear();
                seen_ = 0;
            }
        };
        for (int i = 0; i < total; ++i) {
            const double due = start + i * period;
            for (double now = nowUs(); now < due; now = nowUs()) {
                count();
                const double left = due - nowUs();
                // Sleeps while there is room and spins for the last stretch, because usleep can
                // wake late. With 900 µs left it sleeps 500, with 400 left it sleeps 200, and the
                // last 200 are spent counting and checking the clock.
                if (left > 300) {
                    pollfd p{ConnectionNumber(to_.display()), POLLIN, 0};
                    poll(&p, 1, 0);
                    usleep(static_cast<useconds_t>(std::min(left - 200, 500.0)));
                }
            }
            // Shows whether the sender itself kept up, which decides how far the delivered count
            // can be blamed on the path.
            f.lateUs = std::max(f.lateUs, nowUs() - due);
            from_.physicalMotion(i % 2 == 0 ? 1 : -1, 0);
            ++f.sent;
        }
        // Stragglers: until all are in, or nothing more for half a second (bounded at 3 s).
        const double hardEnd = nowUs() + 3e6;
        // No count equals -1, so the first pass sets quietSince afresh.
        int last = -1;
        double quietSince = nowUs();
        while (delivered < total && nowUs() < hardEnd && nowUs() - quietSince < 5e5) {
            count();
            if (delivered != last) {
                last = delivered;
                quietSince = nowUs();
            }
            pollfd p{ConnectionNumber(to_.display()), POLLIN, 0};
            poll(&p, 1, 20);
        }
        // Picks up what came in during the last poll before the loop ended.
        count();
        f.delivered = delivered;
        return f;
    }

  private:
    XTestClient& from_;
    XTestClient& to_;
    // Index of the first event of to_ not yet looked at. It must return to 0 whenever the list is
    // cleared, or new events would be skipped.
    size_t seen_ = 0;
};

// The program's own transport on loopback: one key message per frame, echoed.
Stats tlsPingPong(int count) {
    using namespace tw;
    // Used by the echo thread and the client alike, since both ends need the same key.
    const TransportParameters parameters = Transport::sessionParameters(QByteArray(32, '\x5a'));
    std::promise<quint16> port;
    QEventLoop* echoLoop = nullptr;
    QThread* echo = QThread::create([&] {
        TlsNetwork network;
        NetError error;
        auto listener = network.listener(parameters, &error);
        if (!listener) {
            // Port 0 stands for failure. The promise has to be set in this case as well, because
            // the calling thread is blocked on it.
            port.set_value(0);
            return;
        }
        // Owns the accepted channels for as long as the echo loop runs.
        std::vector<std::shared_ptr<Channel>> channels;
        listener->setNewConnectionHandler([&](std::unique_ptr<Connection> c) {
            auto channel = Channel::create(std::move(c));
            // The handler is stored in the channel itself, so a shared pointer in it would keep
            // the channel alive forever.
            std::weak_ptr<Channel> weak = channel;
            channel->onMessage = [weak](const Message& m) {
                if (auto ch = weak.lock())
                    ch->send(m);
            };
            channel->start();
            channels.push_back(channel);
        });
        QEventLoop loop;
        // Set before the promise is fulfilled, so the caller can use it after get().
        echoLoop = &loop;
        listener->start();
        // The port is known once the listener is ready.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (listener->port() != 0) {
                port.set_value(listener->port());
                // A promise can be set only once; a second tick would throw.
                poll.stop();
            }
        });
        poll.start(5);
        loop.exec();
        // Closed in the thread that ran them, before the listener and network go out of scope.
        for (auto& ch : channels)
            ch->close();
    });
    echo->start();
    const quint16 p = port.get_future().get();
    if (p == 0) {
        echo->wait();
        delete echo;
        // Without an echo side there are no samples, so the whole count is reported as lost.
        return finish({}, count);
    }

    TlsNetwork network;
    const Endpoint end{QStringLiteral("bench"), Transport::serviceType, QStringLiteral("127.0.0.1"),
                       p, -1};
    auto channel = Channel::create(network.connection(end, parameters));
    const Message message = msg::Key{38, true, 0x100, false};
    std::vector<double> us;
    QEventLoop loop;
    double sentAt = 0;
    int done = 0;
    // The first 200 round trips are run but not recorded, so that start-up costs stay out of the
    // percentiles.
    constexpr int warmup = 200;
    channel->onReady = [&] {
        sentAt = nowUs();
        channel->send(message);
    };
    channel->onMessage = [&](const Message&) {
        // done is compared before it is raised: replies 0 to 199 are skipped and reply 200 is the
        // first recorded. The loop ends at 200 + count replies, which leaves exactly count
        // samples.
        if (done++ >= warmup)
            us.push_back(nowUs() - sentAt);
        if (done >= warmup + count) {
            loop.quit();
            return;
        }
        // The next message goes out only after the reply to the last one, so one is in flight at a
        // time.
        sentAt = nowUs();
        channel->send(message);
    };
    // A lost connection ends the run early, as the 60 s limit below does. The round trips still
    // missing are then reported as lost.
    channel->onClose = [&](const std::optional<NetError>&) { loop.quit(); };
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    channel->start();
    loop.exec();
    // Cleared before our own close(), which would otherwise reach the handler after the loop has
    // ended.
    channel->onClose = nullptr;
    channel->close();
    QMetaObject::invokeMethod(
        echoLoop, [echoLoop] { echoLoop->quit(); }, Qt::QueuedConnection);
    echo->wait();
    delete echo;
    // Read before the move below, because the order in which arguments are evaluated is not fixed
    // and us could already be empty.
    const int got = static_cast<int>(us.size());
    return finish(std::move(us), count - got);
}

struct Row {
    QString name;
    std::optional<Stats> key;
    std::optional<Stats> motion;
};

struct FloodRow {
    QString name;
    int rate;
    Probe::Flood flood;
    double cpuA = 0;
    double cpuB = 0;
    double wakeA = 0; // context switches of all the process's threads, per motion sent
    double wakeB = 0;
};

// One program's flood: the probe's counts, and each side's CPU and context switches.
FloodRow floodRow(const QString& name, int rate, int seconds, Probe& probe, qint64 pidA,
                  qint64 pidB) {
    const ProcSample a0 = sample(pidA);
    const ProcSample b0 = sample(pidB);
    const auto f = probe.flood(rate, seconds);
    const ProcSample a1 = sample(pidA);
    const ProcSample b1 = sample(pidB);
    const double sent = std::max(1, f.sent);
    return {name,
            rate,
            f,
            a1.cpu - a0.cpu,
            b1.cpu - b0.cpu,
            static_cast<double>(a1.switches - a0.switches) / sent,
            static_cast<double>(b1.switches - b0.switches) / sent};
}

// What a PerfRecording records.
enum class PerfKind {
    samples,  // cpu-clock samples of each side
    syscalls, // every system call's entry and exit on each side, with their times
    sched,    // every wake-up and switch on the whole machine, with their times
};

// perf recording both sides of a path for as long as this lives, into DIR/perf-NAME-A.data and
// DIR/perf-NAME-B.data (syscalls-NAME-SIDE.data for system calls; sched-NAME.data for the
// machine's wake-ups, with sched-NAME.pids naming this program and the two sides); nothing
// when DIR is empty.
class PerfRecording {
  public:
    PerfRecording(const QString& dir, const QString& name, qint64 pidA, qint64 pidB,
                  PerfKind kind = PerfKind::samples) {
        if (dir.isEmpty())
            return;
        QStringList events;
        QString prefix;
        switch (kind) {
        case PerfKind::samples:
            events = {QStringLiteral("-e"), QStringLiteral("cpu-clock"), QStringLiteral("-F"),
                      QStringLiteral("4000")};
            prefix = QStringLiteral("perf");
            break;
        case PerfKind::syscalls:
            events = {QStringLiteral("-e"), QStringLiteral("raw_syscalls:sys_enter"),
                      QStringLiteral("-e"), QStringLiteral("raw_syscalls:sys_exit")};
            prefix = QStringLiteral("syscalls");
            break;
        case PerfKind::sched:
            events = {QStringLiteral("-e"), QStringLiteral("sched:sched_waking"),
                      QStringLiteral("-e"), QStringLiteral("sched:sched_switch")};
            prefix = QStringLiteral("sched");
            break;
        }
        std::vector<std::pair<QString, QStringList>> targets;
        if (kind == PerfKind::sched) {
            QFile pids(dir + QStringLiteral("/sched-%1.pids").arg(name));
            if (!pids.open(QIODevice::WriteOnly))
                return;
            pids.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                       QByteArray::number(pidA) + ' ' + QByteArray::number(pidB) + '\n');
            targets.emplace_back(dir + QStringLiteral("/sched-") + name,
                                 QStringList{QStringLiteral("-a")});
        } else {
            for (const auto& [side, pid] :
                 {std::pair{QStringLiteral("A"), pidA}, std::pair{QStringLiteral("B"), pidB}})
                targets.emplace_back(dir + QStringLiteral("/%1-%2-%3").arg(prefix, name, side),
                                     QStringList{QStringLiteral("-p"), QString::number(pid)});
        }
        for (const auto& [base, scope] : targets) {
            // Started disabled and switched on through its control pipe, whose answer says it
            // records: a short series must not run while perf is still attaching.
            const QByteArray ctl = (base + QStringLiteral(".ctl")).toLocal8Bit();
            const QByteArray ack = (base + QStringLiteral(".ack")).toLocal8Bit();
            ::unlink(ctl.constData());
            ::unlink(ack.constData());
            const bool controlled =
                ::mkfifo(ctl.constData(), 0600) == 0 && ::mkfifo(ack.constData(), 0600) == 0;
            QStringList args{QStringLiteral("record"), QStringLiteral("-q")};
            if (controlled)
                args << QStringLiteral("-D") << QStringLiteral("-1") << QStringLiteral("--control")
                     << QStringLiteral("fifo:%1,%2")
                            .arg(QString::fromLocal8Bit(ctl), QString::fromLocal8Bit(ack));
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(QStringLiteral("perf"),
                     args + events + scope +
                         QStringList{QStringLiteral("-o"), base + QStringLiteral(".data")});
            if (!p->waitForStarted(5000))
                continue;
            if (controlled && !enable(ctl, ack))
                std::fprintf(stderr, "latency_bench: perf did not start recording %s\n",
                             base.toLocal8Bit().constData());
            perf_.push_back(std::move(p));
        }
    }
    ~PerfRecording() {
        for (auto& p : perf_) {
            p->terminate(); // perf writes its file and ends on SIGTERM
            if (!p->waitForFinished(15000))
                p->kill();
        }
    }
    PerfRecording(const PerfRecording&) = delete;
    PerfRecording& operator=(const PerfRecording&) = delete;

  private:
    // Sends "enable" down perf's control pipe and waits for its "ack", 5 s at most.
    static bool enable(const QByteArray& ctl, const QByteArray& ack) {
        QElapsedTimer clock;
        clock.start();
        int out = -1;
        // The write end opens once perf has opened the read end.
        while (out < 0 && clock.elapsed() < 5000) {
            out = ::open(ctl.constData(), O_WRONLY | O_NONBLOCK);
            if (out < 0)
                QThread::msleep(5);
        }
        if (out < 0)
            return false;
        const int in = ::open(ack.constData(), O_RDONLY | O_NONBLOCK);
        const bool sent = ::write(out, "enable\n", 7) == 7;
        ::close(out);
        bool acked = false;
        while (sent && in >= 0 && !acked && clock.elapsed() < 5000) {
            pollfd fd{in, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                char buf[16];
                const ssize_t n = ::read(in, buf, sizeof buf);
                acked = n > 0;
            }
        }
        if (in >= 0)
            ::close(in);
        return acked;
    }

    std::vector<std::unique_ptr<QProcess>> perf_;
};

// Latency distributions: the share of events at or below each latency, log scale.
void plot(const std::vector<Row>& rows, const QString& file) {
    const int w = 1200;
    const int h = 580;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colors[] = {QColor(0x55, 0x55, 0x55), QColor(0x1f, 0x77, 0xb4),
                             QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                             QColor(0x94, 0x67, 0xbd)};
    // The axis runs from 20 µs to 100 ms in logarithms, so a fast floor and a slow outlier fit in
    // one picture.
    const double lo = std::log10(20.0);
    const double hi = std::log10(100000.0);
    // The left panel shows keys and the right one motions, with the same axes so that they can be
    // compared by eye.
    for (int panel = 0; panel < 2; ++panel) {
        const QRect area(70 + panel * 590, 50, 500, 380);
        p.setPen(Qt::black);
        p.drawRect(area);
        p.drawText(QRect(area.left(), 10, area.width(), 30), Qt::AlignCenter,
                   panel == 0 ? QStringLiteral("Key latency, display A to display B")
                              : QStringLiteral("Motion latency, display A to display B"));
        // Starting from 20 µs in steps of a factor of ten, this draws lines at 20 µs, 200 µs, 2 ms
        // and 20 ms. The small addition only absorbs rounding.
        for (double d = lo; d <= hi + 1e-9; d += 1) {
            const int x = area.left() + static_cast<int>((d - lo) / (hi - lo) * area.width());
            p.setPen(QColor(0xdd, 0xdd, 0xdd));
            p.drawLine(x, area.top(), x, area.bottom());
            p.setPen(Qt::black);
            const double v = std::pow(10.0, d);
            p.drawText(QRect(x - 40, area.bottom() + 4, 80, 20), Qt::AlignCenter,
                       v >= 1000 ? QString::number(v / 1000) + QStringLiteral(" ms")
                                 : QString::number(static_cast<int>(std::round(v))) +
                                       QStringLiteral(" µs"));
        }
        for (int q = 0; q <= 4; ++q) {
            const int y = area.bottom() - q * area.height() / 4;
            p.setPen(QColor(0xdd, 0xdd, 0xdd));
            p.drawLine(area.left(), y, area.right(), y);
            p.setPen(Qt::black);
            p.drawText(QRect(area.left() - 60, y - 10, 55, 20), Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(q * 25) + QLatin1Char('%'));
        }
        int legend = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const auto& s = panel == 0 ? rows[r].key : rows[r].motion;
            // Rows without samples are skipped. legend counts the drawn ones, so the legend has no
            // gaps, while the colour follows the row and stays the same in both panels.
            if (!s || s->us.empty())
                continue;
            QPainterPath path;
            const double n = static_cast<double>(s->us.size());
            for (size_t i = 0; i < s->us.size(); ++i) {
                // The max avoids the logarithm of zero, and the clamp draws samples outside the
                // axis on its edge instead of outside the panel.
                const double lx = std::clamp(std::log10(std::max(s->us[i], 1.0)), lo, hi);
                const double x = area.left() + (lx - lo) / (hi - lo) * area.width();
                // The samples are sorted, so (i + 1) / n is the share at or below this one. Four
                // samples reach 25, 50, 75 and 100 %, and the curve ends at the top.
                const double y = area.bottom() - (static_cast<double>(i + 1) / n) * area.height();
                if (i == 0)
                    path.moveTo(x, area.bottom());
                path.lineTo(x, y);
            }
            p.setPen(QPen(colors[r % 5], 2));
            p.drawPath(path);
            p.drawLine(area.left() + 10, area.bottom() + 40 + legend * 18, area.left() + 40,
                       area.bottom() + 40 + legend * 18);
            p.setPen(Qt::black);
            p.drawText(area.left() + 48, area.bottom() + 45 + legend * 18, rows[r].name);
            ++legend;
        }
    }
    // Painting must end before the image is saved, while the painter is still in scope.
    p.end();
    image.save(file);
}

// Prepares certificates, mutual trust and the screen layout on both hosts. It must run before the
// server and client start. The result lists what failed; empty means that both certificates were
// made.
QStringList barrierSetUp(Host& a, Host& b) {
    QStringList problems;
    for (Host* host : {&a, &b}) {
        const QString ssl = host->home() + QStringLiteral("/.local/share/barrier/SSL");
        QDir().mkpath(ssl + QStringLiteral("/Fingerprints"));
        const auto made =
            host->inHost({QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-x509"),
                          QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=Barrier"),
                          QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                          QStringLiteral("-keyout"), ssl + QStringLiteral("/Barrier.pem"),
                          QStringLiteral("-out"), ssl + QStringLiteral("/Barrier.pem")});
        if (!made.ok())
            problems << QStringLiteral("openssl req failed in ") + host->letter();
    }
    auto fingerprint = [](Host& host) {
        const auto r = host.inHost(
            {QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-in"),
             host.home() + QStringLiteral("/.local/share/barrier/SSL/Barrier.pem"),
             QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
        // openssl prints a label, '=' and hex pairs with colons. What remains is plain lower case:
        // "AB:CD" becomes "abcd".
        return QString::fromLatin1(r.out.mid(r.out.indexOf('=') + 1).trimmed())
            .remove(QLatin1Char(':'))
            .toLower();
    };
    // Each side trusts the other's certificate, as accepting it once in Barrier's window would.
    auto write = [](const QString& path, const QString& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0;
    };
    const QString fpA = fingerprint(a);
    const QString fpB = fingerprint(b);
    // The fingerprints go crosswise: B, the client, lists A's as a server, and A lists B's as a
    // client.
    write(b.home() + QStringLiteral("/.local/share/barrier/SSL/Fingerprints/TrustedServers.txt"),
          QStringLiteral("v2:sha256:") + fpA + QLatin1Char('\n'));
    write(a.home() + QStringLiteral("/.local/share/barrier/SSL/Fingerprints/TrustedClients.txt"),
          QStringLiteral("v2:sha256:") + fpB + QLatin1Char('\n'));
    // Puts b to the right of a, which is why the measurement below pushes the pointer to the right
    // to change screens.
    write(a.home() + QStringLiteral("/barrier.conf"),
          QStringLiteral(
              "section: screens\n\ta:\n\tb:\nend\nsection: links\n\ta:\n\t\tright = b\n\tb:\n"
              "\t\tleft = a\nend\n"));
    return problems;
}

// Collects output in all and searches the whole of it, so a text split over two reads is still
// found and the caller keeps the log for its messages. It gives up when the time is over or the
// process has ended.
bool waitOutput(QProcess& process, const QByteArray& text, int timeoutMs, QByteArray* all) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        process.waitForReadyRead(100);
        *all += process.readAll();
        // Tested before the process state, so a text printed just before the exit still counts.
        if (all->contains(text))
            return true;
        if (process.state() != QProcess::Running)
            return false;
    }
    return false;
}

// One series through the Wayland test client on A: key presses and releases of "a", or motions
// of one pixel right and left, each waited for on B before the next.
Stats waylandSeries(QProcess& client, Probe& probe, XTestClient& to, int count, bool keys) {
    const int kcTo = XKeysymToKeycode(to.display(), XK_a);
    std::vector<double> us;
    int lost = 0;
    probe.reset();
    for (int i = 0; i < count; ++i) {
        const bool first = i % 2 == 0;
        const char* command =
            keys ? (first ? "key 30 1\n" : "key 30 0\n") : (first ? "rel 1 0\n" : "rel -1 0\n");
        const int type = keys ? (first ? XI_KeyPress : XI_KeyRelease) : XI_Motion;
        const double t0 = nowUs();
        client.write(command);
        client.waitForBytesWritten(1000);
        const auto t1 = probe.next(
            [&](const XTestClient::Event& e) {
                return e.type == type && (!keys || e.detail == kcTo);
            },
            500000);
        if (t1)
            us.push_back(*t1 - t0);
        else
            ++lost;
        // Its answers are not waited for, but read, so that its output never fills up.
        client.waitForReadyRead(0);
        client.readAll();
        if (to.events.size() > 4096)
            probe.reset();
    }
    return finish(std::move(us), lost);
}

// Asks the process to stop and kills it if that takes more than 5 s. The pointer is empty
// afterwards, so a second call does nothing.
void end(std::unique_ptr<QProcess>& process) {
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(3000);
    }
    process.reset();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString out = QStringLiteral("bench/results");
    int count = 1000;
    int floodSeconds = 10;
    int idleSeconds = 60;
    int rounds = 10;
    bool barrier = true;
    QString profileDir; // where perf writes its samples of the program during the flood
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QStringLiteral("--out"))
            out = value();
        else if (a == QStringLiteral("--count"))
            count = std::clamp(value().toInt(), 10, 100000);
        else if (a == QStringLiteral("--flood-seconds"))
            floodSeconds = std::clamp(value().toInt(), 1, 60);
        else if (a == QStringLiteral("--idle-seconds"))
            idleSeconds = std::clamp(value().toInt(), 1, 600);
        else if (a == QStringLiteral("--rounds"))
            rounds = std::clamp(value().toInt(), 1, 20);
        else if (a == QStringLiteral("--no-barrier"))
            barrier = false;
        else if (a == QStringLiteral("--profile"))
            profileDir = value();
        else {
            say(QStringLiteral("usage: latency_bench [--out DIR] [--count N] [--flood-seconds S] "
                               "[--idle-seconds S] [--rounds R] [--no-barrier] [--profile DIR]"));
            return 2;
        }
    }
    QDir().mkpath(out);
    const tw::e2e::Paths paths = tw::e2e::defaultPaths();
    if (paths.lab.isEmpty()) {
        say(QStringLiteral("run under tests/tools/in-testhosts.sh (bench/latency.sh does)"));
        return 2;
    }

    Host a(QStringLiteral("a"), paths);
    Host b(QStringLiteral("b"), paths);
    QString error;
    // A tray host on both: without one the panel opens as a window, and idle is no longer idle.
    if (!a.startSession(true, &error) || !b.startSession(true, &error) ||
        !a.startProgram({}, &error) || !b.startProgram({}, &error) ||
        !tw::e2e::pairHosts(a, b, &error)) {
        say(QStringLiteral("set-up failed: ") + error + QLatin1Char('\n') + a.describe() +
            b.describe());
        return 1;
    }
    XTestClient& xa = a.x();
    XTestClient& xb = b.x();
    xa.showWindow();
    xb.showWindow();
    std::vector<Row> rows;
    std::vector<FloodRow> floods;
    const int rates[] = {1000, 2000};

    // Floor 1: XTest to an XInput 2 listener on one display.
    {
        Probe same(xa, xa);
        say(QStringLiteral("floor: XTest -> XInput 2 on one display"));
        rows.push_back({QStringLiteral("XTest → XI2, one display (floor)"), same.keys(count),
                        same.motions(count)});
    }

    // Twinhollow and the minimal relay take turns in rounds, so that a change in the machine's
    // load during the run weighs on both alike. The others get the hosts to themselves: the
    // program is stopped while the relay runs.
    auto driveB = [&]() -> bool {
        const auto mode = a.ctl({QStringLiteral("mode"), QStringLiteral("other")});
        if (!mode.ok() ||
            !b.waitFor(QStringLiteral("controlMode"), QStringLiteral("thisMac"), 5000)) {
            say(QStringLiteral("could not switch: ") + QString::fromUtf8(mode.err));
            return false;
        }
        return true;
    };
    auto separate = [&] {
        a.ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        b.waitFor(QStringLiteral("controlMode"), QStringLiteral("separate"), 5000);
    };
    auto restartPrograms = [&]() -> bool {
        QString problem;
        if (!a.startProgram({}, &problem) || !b.startProgram({}, &problem) ||
            !a.waitFor(QStringLiteral("linkState"), QStringLiteral("connected"), 20000) ||
            !b.waitFor(QStringLiteral("linkState"), QStringLiteral("connected"), 20000)) {
            say(QStringLiteral("the programs did not come back connected: ") + problem);
            return false;
        }
        return true;
    };
    struct Relay {
        std::unique_ptr<QProcess> send;
        std::unique_ptr<QProcess> recv;
    };
    const QString relayProgram = QStringLiteral(TW_LATENCY_RELAY);
    const QString relayPort = QStringLiteral("24901");
    const QString addressB = QString::fromUtf8(
        b.inHost({QStringLiteral("printenv"), QStringLiteral("TWO_HOSTS_ADDR")}).out.trimmed());
    auto startRelay = [&]() -> std::optional<Relay> {
        Relay r;
        r.recv = b.startInSession({relayProgram, QStringLiteral("recv"), b.display(), relayPort});
        QByteArray log;
        waitOutput(*r.recv, "LISTENING", 5000, &log);
        r.send = a.startInSession(
            {relayProgram, QStringLiteral("send"), a.display(), addressB, relayPort});
        if (!waitOutput(*r.send, "FORWARDING", 5000, &log)) {
            say(QStringLiteral("relay did not start: ") + QString::fromUtf8(log));
            end(r.send);
            end(r.recv);
            return std::nullopt;
        }
        return r;
    };
    auto stopRelay = [](Relay& r) {
        end(r.send);
        end(r.recv);
    };
    struct Pooled {
        std::vector<double> keys, motions;
        int lost = 0;
        void add(const Stats& k, const Stats& m) {
            keys.insert(keys.end(), k.us.begin(), k.us.end());
            motions.insert(motions.end(), m.us.begin(), m.us.end());
            lost += k.lost + m.lost;
        }
    };
    Pooled oursPool;
    Pooled relayed;
    // Each measured round's medians, Twinhollow's and the relay's right after it.
    struct RoundMedians {
        double key = NAN, motion = NAN, relayKey = NAN, relayMotion = NAN;
    };
    std::vector<RoundMedians> byRound;
    bool relayWorks = true;
    const int perRound = std::max(10, count / rounds);
    // With a profile, two more rounds after the measured ones: one records each side's system
    // calls with their times, one the machine's wake-ups and switches (tracing slows what it
    // traces, so their figures are not pooled).
    const int tracedRounds = profileDir.isEmpty() ? 0 : 2;
    for (int round = 0; round < rounds + tracedRounds; ++round) {
        const bool traced = round >= rounds;
        const PerfKind traceKind = round == rounds ? PerfKind::syscalls : PerfKind::sched;
        if (round > 0 && !restartPrograms())
            return 1;
        if (!driveB())
            return 1;
        {
            Probe probe(xa, xb);
            say(traced ? QStringLiteral("traced round: Twinhollow")
                       : QStringLiteral("round %1 of %2: Twinhollow").arg(round + 1).arg(rounds));
            PerfRecording calls(traced ? profileDir : QString(), QStringLiteral("twinhollow"),
                                a.programPid(), b.programPid(), traceKind);
            const Stats k = probe.keys(perRound);
            const Stats m = probe.motions(perRound);
            if (!traced) {
                oursPool.add(k, m);
                byRound.push_back({k.p50(), m.p50()});
            }
        }
        separate();
        a.stopProgram();
        b.stopProgram();
        if (!relayWorks)
            continue;
        say(traced ? QStringLiteral("traced round: minimal relay")
                   : QStringLiteral("round %1 of %2: minimal relay over plain TCP")
                         .arg(round + 1)
                         .arg(rounds));
        auto relay = startRelay();
        if (!relay) {
            relayWorks = false;
            continue;
        }
        Probe probe(xa, xb);
        {
            PerfRecording calls(traced ? profileDir : QString(), QStringLiteral("relay"),
                                relay->send->processId(), relay->recv->processId(), traceKind);
            const Stats k = probe.keys(perRound);
            const Stats m = probe.motions(perRound);
            if (!traced) {
                relayed.add(k, m);
                byRound.back().relayKey = k.p50();
                byRound.back().relayMotion = m.p50();
            }
        }
        stopRelay(*relay);
    }
    rows.push_back({QStringLiteral("Twinhollow (TLS-PSK)"), finish(oursPool.keys, 0),
                    finish(oursPool.motions, oursPool.lost)});
    if (relayWorks)
        rows.push_back({QStringLiteral("minimal relay, plain TCP (floor)"), finish(relayed.keys, 0),
                        finish(relayed.motions, relayed.lost)});

    // Floods: Twinhollow and the relay take turns here too, in rounds of half the time each, so
    // that their CPU seconds come from the same minutes of the machine. The program is stopped
    // while the relay runs.
    constexpr int floodRounds = 2;
    const int roundSeconds = std::max(1, floodSeconds / floodRounds);
    auto pool = [&floods](const FloodRow& r) {
        for (FloodRow& f : floods) {
            if (f.name != r.name || f.rate != r.rate)
                continue;
            const double before = f.flood.sent;
            f.flood.sent += r.flood.sent;
            f.flood.delivered += r.flood.delivered;
            f.flood.lateUs = std::max(f.flood.lateUs, r.flood.lateUs);
            f.cpuA += r.cpuA;
            f.cpuB += r.cpuB;
            f.wakeA = (f.wakeA * before + r.wakeA * r.flood.sent) / std::max(1, f.flood.sent);
            f.wakeB = (f.wakeB * before + r.wakeB * r.flood.sent) / std::max(1, f.flood.sent);
            return;
        }
        floods.push_back(r);
    };
    for (int round = 0; round < floodRounds; ++round) {
        if (!restartPrograms() || !driveB())
            return 1;
        for (const int rate : rates) {
            Probe probe(xa, xb);
            say(QStringLiteral("flood round %1 of %2: Twinhollow, %3 a second")
                    .arg(round + 1)
                    .arg(floodRounds)
                    .arg(rate));
            // Sampled by perf in the first round at the first rate: where the time goes.
            const bool profiled = round == 0 && rate == rates[0];
            PerfRecording perf(profiled ? profileDir : QString(), QStringLiteral("twinhollow"),
                               a.programPid(), b.programPid());
            pool(floodRow(QStringLiteral("Twinhollow"), rate, roundSeconds, probe, a.programPid(),
                          b.programPid()));
        }
        separate();
        a.stopProgram();
        b.stopProgram();
        if (!relayWorks)
            continue;
        for (const int rate : rates) {
            auto relay = startRelay();
            if (!relay)
                break;
            say(QStringLiteral("flood round %1 of %2: minimal relay, %3 a second")
                    .arg(round + 1)
                    .arg(floodRounds)
                    .arg(rate));
            Probe probe(xa, xb);
            // The relay's profile beside the program's: what any path of this shape costs.
            const bool profiled = round == 0 && rate == rates[0];
            PerfRecording perf(profiled ? profileDir : QString(), QStringLiteral("relay"),
                               relay->send->processId(), relay->recv->processId());
            pool(floodRow(QStringLiteral("minimal relay"), rate, roundSeconds, probe,
                          relay->send->processId(), relay->recv->processId()));
            stopRelay(*relay);
        }
    }
    if (!restartPrograms())
        return 1;
    // Idle means settled: a program just started is still announcing, browsing and reading
    // its keyring for a while.
    a.waitUntil([] { return false; }, 20000);

    // Idle: paired, connected, no panel; apart, and while A drives B with nothing moving.
    struct Idle {
        QString host;
        double cpu;
        double wakeups;
        double rssMb;
        QString threads;
    };
    std::vector<Idle> idle;
    auto measureIdle = [&](const QString& hostA, const QString& hostB) {
        say(QStringLiteral("Twinhollow: idle for %1 s, %2").arg(idleSeconds).arg(hostA));
        const ProcSample a0 = sample(a.programPid());
        const ProcSample b0 = sample(b.programPid());
        const auto ta0 = switchesByThread(a.programPid());
        const auto tb0 = switchesByThread(b.programPid());
        a.waitUntil([] { return false; }, idleSeconds * 1000);
        const ProcSample a1 = sample(a.programPid());
        const ProcSample b1 = sample(b.programPid());
        auto threads = [idleSeconds](const std::map<QString, long long>& before,
                                     const std::map<QString, long long>& after) {
            QStringList parts;
            for (const auto& [name, n] : after) {
                const auto it = before.find(name);
                const double perSecond =
                    static_cast<double>(n - (it == before.end() ? 0 : it->second)) / idleSeconds;
                if (perSecond >= 0.05)
                    parts << QStringLiteral("%1 %2").arg(name).arg(perSecond, 0, 'f', 1);
            }
            return parts.join(QStringLiteral(", "));
        };
        const QString threadsA = threads(ta0, switchesByThread(a.programPid()));
        const QString threadsB = threads(tb0, switchesByThread(b.programPid()));
        const bool stillConnected =
            a.text(QStringLiteral("linkState")) == QStringLiteral("connected");
        idle.push_back({hostA, a1.cpu - a0.cpu,
                        static_cast<double>(a1.switches - a0.switches) / idleSeconds,
                        a1.rssKb / 1024.0, threadsA});
        idle.push_back({hostB, b1.cpu - b0.cpu,
                        static_cast<double>(b1.switches - b0.switches) / idleSeconds,
                        b1.rssKb / 1024.0, threadsB});
        if (!stillConnected)
            say(QStringLiteral("warning: the link was not connected at the end of the idle time"));
    };
    measureIdle(QStringLiteral("A, separate"), QStringLiteral("B, separate"));
    if (driveB()) {
        measureIdle(QStringLiteral("A, driving B"), QStringLiteral("B, driven by A"));
        separate();
    }
    a.stopProgram();
    b.stopProgram();

    // Barrier: server in A, client in B, TLS on.
    QString barrierNote;
    if (barrier) {
        say(QStringLiteral("Barrier"));
        const QStringList problems = barrierSetUp(a, b);
        const QString addressA = QString::fromUtf8(
            a.inHost({QStringLiteral("printenv"), QStringLiteral("TWO_HOSTS_ADDR")}).out.trimmed());
        auto server = a.startInSession(
            {QStringLiteral("barriers"), QStringLiteral("-f"), QStringLiteral("--no-tray"),
             QStringLiteral("--debug"), QStringLiteral("NOTE"), QStringLiteral("--name"),
             QStringLiteral("a"), QStringLiteral("-c"), a.home() + QStringLiteral("/barrier.conf"),
             QStringLiteral("--address"), addressA + QStringLiteral(":24800")});
        QByteArray serverLog;
        waitOutput(*server, "started server", 5000, &serverLog);
        auto client = b.startInSession({QStringLiteral("barrierc"), QStringLiteral("-f"),
                                        QStringLiteral("--no-tray"), QStringLiteral("--debug"),
                                        QStringLiteral("NOTE"), QStringLiteral("--name"),
                                        QStringLiteral("b"), addressA + QStringLiteral(":24800")});
        const bool up = waitOutput(*server, "client \"b\" has connected", 15000, &serverLog);
        if (!up || !problems.isEmpty()) {
            barrierNote = QStringLiteral("Barrier did not connect: ") +
                          problems.join(QStringLiteral("; ")) +
                          QString::fromUtf8(serverLog.right(400));
            say(barrierNote);
        } else {
            // Onto B's screen across A's right edge, then away from B's left edge.
            Probe probe(xa, xb);
            probe.reset();
            xa.physicalMotion(2000, 0);
            xa.flush();
            const bool entered =
                probe.next([](const XTestClient::Event& e) { return e.type == XI_Motion; }, 5e6)
                    .has_value();
            for (int i = 0; i < 20; ++i)
                xa.physicalMotion(20, 10);
            xa.flush();
            probe.next([](const XTestClient::Event&) { return false; }, 3e5);
            if (!entered) {
                barrierNote = QStringLiteral("Barrier did not switch to B's screen");
                say(barrierNote);
            } else {
                rows.push_back(
                    {QStringLiteral("Barrier (TLS)"), probe.keys(count), probe.motions(count)});
                floods.push_back(floodRow(QStringLiteral("Barrier"), rates[0], floodSeconds, probe,
                                          server->processId(), client->processId()));
            }
        }
        end(client);
        end(server);
    }

    // Twinhollow with A on a headless sway. A's Xvfb goes with its session: nothing of A's
    // X connection may be used after this.
    {
        say(QStringLiteral("Twinhollow, A on sway"));
        a.closeX();
        a.stopSession();
        QString problem;
        std::unique_ptr<QProcess> client;
        QByteArray log;
        if (!a.startSession(true, &problem, tw::e2e::Compositor::sway)) {
            say(QStringLiteral("sway did not start in A: ") + problem);
        } else {
            client = a.startInSession({QStringLiteral(TW_WAYLAND_TESTCLIENT)});
            if (!waitOutput(*client, "ready 1", 10000, &log) || !restartPrograms() || !driveB()) {
                say(QStringLiteral("A on sway did not drive B: ") + QString::fromUtf8(log));
            } else {
                Probe probe(xb, xb);
                rows.push_back({QStringLiteral("Twinhollow, A on sway (capture window)"),
                                waylandSeries(*client, probe, xb, count, true),
                                waylandSeries(*client, probe, xb, count, false)});
                separate();
            }
            end(client);
            a.stopProgram();
            b.stopProgram();
        }
    }

    // Floor 3: the program's transport on loopback.
    say(QStringLiteral("floor: TLS ping-pong"));
    const Stats tls = tlsPingPong(count);

    // Report.
    QStringList md;
    md << QStringLiteral(
              "Latency from an event produced on A's display to the injected event seen on B's "
              "display, one event in flight, %1 key events (press and release) and %1 motions, in "
              "µs:")
              .arg(count)
       << QString()
       << QStringLiteral("| path | key p50 | key p90 | key p99 | key max | motion p50 | motion p90 "
                         "| motion p99 | motion max | lost |")
       << QStringLiteral("|---|---|---|---|---|---|---|---|---|---|");
    for (const Row& r : rows) {
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |")
                  .arg(r.name, f1(r.key->p50()), f1(r.key->p90()), f1(r.key->p99()),
                       f1(r.key->max()), f1(r.motion->p50()), f1(r.motion->p90()),
                       f1(r.motion->p99()), f1(r.motion->max()))
                  .arg(r.key->lost + r.motion->lost);
    }
    md << QStringLiteral("| TLS-PSK ping-pong of one frame, loopback (floor; round trip) | %1 | %2 "
                         "| %3 | %4 | | | | | %5 |")
              .arg(f1(tls.p50()), f1(tls.p90()), f1(tls.p99()), f1(tls.max()))
              .arg(tls.lost);
    if (relayWorks && !byRound.empty()) {
        // How far a round's medians move with the machine, for the program and the relay alike.
        md << QString()
           << QStringLiteral(
                  "Medians round by round (µs), and Twinhollow's over the relay's of the "
                  "same round:")
           << QString()
           << QStringLiteral(
                  "| round | key: Twinhollow | relay | ratio | motion: Twinhollow | relay "
                  "| ratio |")
           << QStringLiteral("|---|---|---|---|---|---|---|");
        for (std::size_t i = 0; i < byRound.size(); ++i) {
            const RoundMedians& r = byRound[i];
            md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                      .arg(i + 1)
                      .arg(f1(r.key), f1(r.relayKey))
                      .arg(r.key / r.relayKey, 0, 'f', 2)
                      .arg(f1(r.motion), f1(r.relayMotion))
                      .arg(r.motion / r.relayMotion, 0, 'f', 2);
        }
    }
    md << QString()
       << QStringLiteral("Motion events at a fixed rate, sent on schedule whatever arrives: %1 s "
                         "for each rate, Twinhollow and the relay in turns over %2 rounds "
                         "(Barrier in one go after them):")
              .arg(floodRounds * roundSeconds)
              .arg(floodRounds)
       << QString()
       << QStringLiteral("| program | a second | sent | delivered | lost or merged | CPU s on A "
                         "| CPU s on B | CPU s together | wake-ups per event on A / B |")
       << QStringLiteral("|---|---|---|---|---|---|---|---|---|");
    for (const FloodRow& f : floods) {
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |")
                  .arg(f.name)
                  .arg(f.rate)
                  .arg(f.flood.sent)
                  .arg(f.flood.delivered)
                  .arg(f.flood.sent - f.flood.delivered)
                  .arg(f.cpuA, 0, 'f', 2)
                  .arg(f.cpuB, 0, 'f', 2)
                  .arg(f.cpuA + f.cpuB, 0, 'f', 2)
                  .arg(QStringLiteral("%1 / %2").arg(f.wakeA, 0, 'f', 2).arg(f.wakeB, 0, 'f', 2));
    }
    md << QString()
       << QStringLiteral("Paired, connected and idle Twinhollow (no panel), over %1 s:")
              .arg(idleSeconds)
       << QString()
       << QStringLiteral("| host | CPU s | wake-ups/s | resident MB | wake-ups/s by thread |")
       << QStringLiteral("|---|---|---|---|---|");
    for (const Idle& i : idle)
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                  .arg(i.host)
                  .arg(i.cpu, 0, 'f', 2)
                  .arg(i.wakeups, 0, 'f', 1)
                  .arg(i.rssMb, 0, 'f', 1)
                  .arg(i.threads);

    // Targets.
    auto find = [&](const QString& prefix) -> const Row* {
        for (const Row& r : rows) {
            if (r.name.startsWith(prefix))
                return &r;
        }
        return nullptr;
    };
    const Row* ours = find(QStringLiteral("Twinhollow"));
    const Row* relay = find(QStringLiteral("minimal relay"));
    const Row* barrierRow = find(QStringLiteral("Barrier"));
    md << QString() << QStringLiteral("Targets:") << QString();
    auto check = [&](const QString& what, bool ok, const QString& figures) {
        md << QStringLiteral("- %1: %2 (%3)")
                  .arg(what, ok ? QStringLiteral("met") : QStringLiteral("NOT met"), figures);
    };
    if (ours && relay) {
        for (int k = 0; k < 2; ++k) {
            const Stats& o = k == 0 ? *ours->key : *ours->motion;
            const Stats& r = k == 0 ? *relay->key : *relay->motion;
            const QString kind = k == 0 ? QStringLiteral("key") : QStringLiteral("motion");
            check(kind + QStringLiteral(" p50 at most 1.05 × the minimal relay's"),
                  o.p50() <= 1.05 * r.p50(),
                  QStringLiteral("%1 × relay").arg(o.p50() / r.p50(), 0, 'f', 2));
            check(kind + QStringLiteral(" p99 at most 1.15 × the minimal relay's"),
                  o.p99() <= 1.15 * r.p99(),
                  QStringLiteral("%1 × relay").arg(o.p99() / r.p99(), 0, 'f', 2));
            if (barrierRow) {
                const Stats& br = k == 0 ? *barrierRow->key : *barrierRow->motion;
                check(kind + QStringLiteral(" p50 and p99 below Barrier's"),
                      o.p50() < br.p50() && o.p99() < br.p99(),
                      QStringLiteral("p50 %1 vs %2 µs, p99 %3 vs %4 µs")
                          .arg(f1(o.p50()), f1(br.p50()), f1(o.p99()), f1(br.p99())));
            }
        }
    }
    for (const FloodRow& f : floods) {
        if (f.name != QStringLiteral("Twinhollow"))
            continue;
        const QString rate = QLocale(QLocale::English).toString(f.rate);
        check(QStringLiteral("none lost or merged at %1 motions a second").arg(rate),
              f.flood.sent == f.flood.delivered,
              QStringLiteral("%1 of %2 delivered").arg(f.flood.delivered).arg(f.flood.sent));
        const FloodRow* relayFlood = nullptr;
        for (const FloodRow& r : floods) {
            if (r.name == QStringLiteral("minimal relay") && r.rate == f.rate)
                relayFlood = &r;
        }
        if (!relayFlood)
            continue;
        const double cpu = f.cpuA + f.cpuB;
        const double floor = relayFlood->cpuA + relayFlood->cpuB;
        check(QStringLiteral("CPU of both ends at %1 motions a second at most 1.25 × the "
                             "minimal relay's")
                  .arg(rate),
              cpu <= 1.25 * floor,
              QStringLiteral("%1 × relay: %2 s against %3 s")
                  .arg(cpu / floor, 0, 'f', 2)
                  .arg(cpu, 0, 'f', 2)
                  .arg(floor, 0, 'f', 2));
    }
    for (const Idle& i : idle) {
        check(QStringLiteral("idle wake-ups at most 2 a second on ") + i.host, i.wakeups <= 2.0,
              QString::number(i.wakeups, 'f', 1));
        check(QStringLiteral("idle resident memory under 45 MB on ") + i.host, i.rssMb < 45.0,
              QString::number(i.rssMb, 'f', 1) + QStringLiteral(" MB"));
    }
    if (!barrierNote.isEmpty())
        md << QString() << barrierNote;

    const QString report = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    say(QString());
    say(report);
    QFile file(out + QStringLiteral("/latency.md"));
    if (file.open(QIODevice::WriteOnly))
        file.write(report.toUtf8());
    QFile csv(out + QStringLiteral("/latency-samples.csv"));
    if (csv.open(QIODevice::WriteOnly)) {
        csv.write("path,kind,microseconds\n");
        for (const Row& r : rows) {
            for (int k = 0; k < 2; ++k) {
                const Stats& s = k == 0 ? *r.key : *r.motion;
                for (double v : s.us)
                    csv.write(
                        QStringLiteral("\"%1\",%2,%3\n")
                            .arg(r.name, k == 0 ? QStringLiteral("key") : QStringLiteral("motion"))
                            .arg(v, 0, 'f', 1)
                            .toUtf8());
            }
        }
    }
    plot(rows, out + QStringLiteral("/latency.png"));
    a.closeX();
    b.closeX();
    return 0;
}
