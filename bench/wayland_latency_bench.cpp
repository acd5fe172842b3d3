// End-to-end latency of A (X11) driving B, with B's session once an X display and once a
// headless sway, in turns within one run: from an event produced on A's display ("physical",
// through Xvfb's own devices) to the injected event seen by a client on B, one event in flight
// at a time. On X11 the client is an XInput 2 window read in this process; on sway it is the
// recording Wayland client of the tests, whose lines this process reads from a pipe (one more
// process hop than the X11 side has).
//
// Runs under tests/tools/in-testhosts.sh (bench/wayland_latency.sh):
//   wayland_latency_bench [--out DIR] [--count N] [--rounds R]
// Writes DIR/wayland-latency.md.

#include "e2ehost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <poll.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/keysym.h>

using tw::e2e::Host;
using tw::test::XTestClient;

namespace {

constexpr double timeoutUs = 500000;

double nowUs() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

struct Samples {
    std::vector<double> us;
    int lost = 0;
    double percentile(double p) const {
        if (us.empty())
            return NAN;
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        const auto i = static_cast<size_t>(
            std::min<double>(static_cast<double>(sorted.size() - 1),
                             std::floor(p * static_cast<double>(sorted.size()))));
        return sorted[i];
    }
};

// Where the injected event is seen on B.
class Receiver {
  public:
    virtual ~Receiver() = default;
    virtual void reset() = 0;
    // The time the next key (press or release) or motion is seen, none after the timeout.
    virtual std::optional<double> nextKey(bool press) = 0;
    virtual std::optional<double> nextMotion() = 0;
};

class X11Receiver final : public Receiver {
  public:
    explicit X11Receiver(XTestClient& x) : x_(x), key_(XKeysymToKeycode(x.display(), XK_a)) {}
    void reset() override {
        x_.pump();
        x_.clear();
        seen_ = 0;
    }
    std::optional<double> nextKey(bool press) override {
        const int type = press ? XI_KeyPress : XI_KeyRelease;
        return next(
            [&](const XTestClient::Event& e) { return e.type == type && e.detail == key_; });
    }
    std::optional<double> nextMotion() override {
        return next([](const XTestClient::Event& e) { return e.type == XI_Motion; });
    }

  private:
    std::optional<double> next(const std::function<bool(const XTestClient::Event&)>& pred) {
        const double deadline = nowUs() + timeoutUs;
        for (;;) {
            x_.pump();
            for (; seen_ < x_.events.size(); ++seen_) {
                if (pred(x_.events[seen_])) {
                    ++seen_;
                    return nowUs();
                }
            }
            const double left = deadline - nowUs();
            if (left <= 0)
                return std::nullopt;
            pollfd p{ConnectionNumber(x_.display()), POLLIN, 0};
            poll(&p, 1, std::max(1, static_cast<int>(left / 1000)));
        }
    }
    XTestClient& x_;
    int key_;
    size_t seen_ = 0;
};

// The recording client's lines, read as they come.
class WaylandReceiver final : public Receiver {
  public:
    bool start(const QProcessEnvironment& env) {
        client_.setProcessEnvironment(env);
        client_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client_.start(QStringLiteral(TW_WAYLAND_TESTCLIENT), {});
        return client_.waitForStarted(5000) &&
               nextLine([](const QByteArray& l) { return l.startsWith("ready"); }, 10000000);
    }
    ~WaylandReceiver() override {
        client_.kill();
        client_.waitForFinished(5000);
    }
    void reset() override {
        while (client_.waitForReadyRead(0))
            client_.readAll();
        client_.readAll();
    }
    std::optional<double> nextKey(bool press) override {
        const QByteArray want = press ? "key 30 1" : "key 30 0";
        return nextLine([&](const QByteArray& l) { return l.startsWith(want); }, timeoutUs);
    }
    std::optional<double> nextMotion() override {
        return nextLine([](const QByteArray& l) { return l.startsWith("motion "); }, timeoutUs);
    }

  private:
    std::optional<double> nextLine(const std::function<bool(const QByteArray&)>& pred,
                                   double forUs) {
        const double deadline = nowUs() + forUs;
        for (;;) {
            while (client_.canReadLine()) {
                if (pred(client_.readLine().trimmed()))
                    return nowUs();
            }
            const double left = deadline - nowUs();
            if (left <= 0 || !client_.waitForReadyRead(std::max(1, static_cast<int>(left / 1000))))
                return std::nullopt;
        }
    }
    QProcess client_;
};

// A program just started on B makes its devices anew, and a client gets to hear of them a
// moment later: events are sent until one arrives before any is counted.
bool warmUp(XTestClient& from, Receiver& to, int key) {
    for (int i = 0; i < 20; ++i) {
        to.reset();
        from.physicalKey(key, true);
        from.physicalKey(key, false);
        from.physicalMotion(1, 0);
        from.physicalMotion(-1, 0);
        from.flush();
        if (to.nextKey(true) && to.nextMotion())
            return true;
    }
    return false;
}

void measure(XTestClient& from, Receiver& to, int count, Samples& keys, Samples& motions) {
    const int key = XKeysymToKeycode(from.display(), XK_a);
    if (!warmUp(from, to, key))
        say(QStringLiteral("nothing arrives on B"));
    to.reset();
    for (int i = 0; i < count; ++i) {
        const bool press = i % 2 == 0;
        const double t0 = nowUs();
        from.physicalKey(key, press);
        from.flush();
        if (const auto t1 = to.nextKey(press))
            keys.us.push_back(*t1 - t0);
        else
            ++keys.lost;
    }
    to.reset();
    for (int i = 0; i < count; ++i) {
        const double t0 = nowUs();
        from.physicalMotion(i % 2 == 0 ? 1 : -1, 0);
        from.flush();
        if (const auto t1 = to.nextMotion())
            motions.us.push_back(*t1 - t0);
        else
            ++motions.lost;
    }
}

QString row(const QString& name, const Samples& keys, const Samples& motions) {
    const auto ms = [](double us) { return QString::number(us / 1000.0, 'f', 3); };
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |")
               .arg(name, ms(keys.percentile(0.5)), ms(keys.percentile(0.9)),
                    ms(keys.percentile(0.99)))
               .arg(keys.us.size())
               .arg(ms(motions.percentile(0.5)), ms(motions.percentile(0.9)),
                    ms(motions.percentile(0.99)))
               .arg(motions.us.size()) +
           (keys.lost + motions.lost ? QStringLiteral(" lost %1").arg(keys.lost + motions.lost)
                                     : QString());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString out = QStringLiteral("bench/results");
    int count = 600;
    int rounds = 4;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QStringLiteral("--out") && hasValue)
            out = args[++i];
        else if (a == QStringLiteral("--count") && hasValue)
            count = std::max(2, args[++i].toInt());
        else if (a == QStringLiteral("--rounds") && hasValue)
            rounds = std::max(1, args[++i].toInt());
        else {
            say(QStringLiteral(
                "usage: wayland_latency_bench [--out DIR] [--count N] [--rounds R]"));
            return 2;
        }
    }
    const tw::e2e::Paths paths = tw::e2e::defaultPaths();
    if (paths.lab.isEmpty()) {
        say(QStringLiteral(
            "run under tests/tools/in-testhosts.sh (bench/wayland_latency.sh does)"));
        return 2;
    }

    Host a(QStringLiteral("a"), paths);
    Host b(QStringLiteral("b"), paths);
    QString error;
    // B's X display stands beside its sway; its program takes the one its environment names.
    const QStringList onX11{
        QStringLiteral("env"), QStringLiteral("-u"),       QStringLiteral("WAYLAND_DISPLAY"),
        QStringLiteral("-u"),  QStringLiteral("SWAYSOCK"), QStringLiteral("XDG_SESSION_TYPE=x11")};
    if (!a.startSession(true, &error) || !b.startSession(true, &error, tw::e2e::Compositor::sway) ||
        !a.startProgram({}, &error) || !b.startProgram({}, &error, onX11) ||
        !tw::e2e::pairHosts(a, b, &error)) {
        say(QStringLiteral("set-up failed: ") + error + QLatin1Char('\n') + a.describe() +
            b.describe());
        return 1;
    }
    XTestClient& xa = a.x();
    XTestClient& xb = b.x();
    xb.showWindow();
    X11Receiver onXb(xb);
    const QString socket = b.sessionVariable(QStringLiteral("WAYLAND_DISPLAY"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(socket).path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    WaylandReceiver onSway;
    if (!onSway.start(env)) {
        say(QStringLiteral("the Wayland client did not start on B's sway"));
        return 1;
    }

    const auto drive = [&](bool wayland) -> bool {
        b.stopProgram();
        QString problem;
        if (!b.startProgram({}, &problem, wayland ? QStringList{} : onX11) ||
            !b.waitFor(QStringLiteral("linkState"), QStringLiteral("connected"), 30000) ||
            !a.waitFor(QStringLiteral("linkState"), QStringLiteral("connected"), 30000)) {
            say(QStringLiteral("B did not come back connected: ") + problem + b.describe());
            return false;
        }
        const auto mode = a.ctl({QStringLiteral("mode"), QStringLiteral("other")});
        return mode.ok() &&
               b.waitFor(QStringLiteral("controlMode"), QStringLiteral("thisMac"), 5000);
    };
    const auto separate = [&] {
        a.ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        b.waitFor(QStringLiteral("controlMode"), QStringLiteral("separate"), 5000);
    };

    // In turns, so that a change in the machine's load weighs on both alike.
    Samples x11Keys, x11Motions, swayKeys, swayMotions;
    const int perRound = std::max(2, count / rounds);
    for (int round = 0; round < rounds; ++round) {
        for (const bool wayland : {false, true}) {
            say(QStringLiteral("round %1 of %2: B on %3")
                    .arg(round + 1)
                    .arg(rounds)
                    .arg(wayland ? QStringLiteral("sway") : QStringLiteral("X11")));
            if (!drive(wayland))
                return 1;
            if (wayland)
                measure(xa, onSway, perRound, swayKeys, swayMotions);
            else
                measure(xa, onXb, perRound, x11Keys, x11Motions);
            separate();
        }
    }

    QStringList table{
        QStringLiteral(
            "| A (X11) drives | key p50 ms | p90 | p99 | n | motion p50 ms | p90 | p99 | n |"),
        QStringLiteral("|---|---|---|---|---|---|---|---|---|"),
        row(QStringLiteral("B on X11 (XTest → XI2 window)"), x11Keys, x11Motions),
        row(QStringLiteral("B on sway (virtual devices → Wayland client)"), swayKeys, swayMotions)};
    const QString text = table.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(qPrintable(text), stdout);
    QDir().mkpath(out);
    QFile file(out + QStringLiteral("/wayland-latency.md"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        say(QStringLiteral("cannot write ") + file.fileName());
        return 1;
    }
    return 0;
}
