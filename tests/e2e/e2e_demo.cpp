// A demonstration of two machines on one computer that has no desktop: the two test hosts,
// each with its own display, session bus, keyring and the real program; they pair with a code,
// then A's keyboard and mouse drive B. Prints what happens and what it measured.
// Runs under tests/tools/in-testhosts.sh (scripts/demo.sh).

#include "e2ehost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using tw::e2e::Host;
using tw::test::XTestClient;
using Event = XTestClient::Event;

namespace {

// Flushed after each line, so that progress shows at once even when the output goes to a pipe.
void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A steady clock, so that a change of the system time cannot distort a difference. Both displays
// are read by this one process, so send and arrival times share the same clock.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Two decimals below ten, none from there on: 3.456 gives "3.46 ms" and 42.7 gives "43 ms".
QString ms(double value) {
    return QString::number(value, 'f', value < 10 ? 2 : 0) + QStringLiteral(" ms");
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Describes both hosts, since a failure seen on one may have its cause on the other. Returns the
// exit code, so that main() can end with it directly.
int fail(const QString& what, Host& a, Host& b) {
    say(QStringLiteral("FAILED: ") + what);
    say(a.describe());
    say(b.describe());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const tw::e2e::Paths paths = tw::e2e::defaultPaths();
    if (paths.lab.isEmpty()) {
        say(QStringLiteral("run me through tests/tools/in-testhosts.sh (scripts/demo.sh does)"));
        return 2;
    }
    QElapsedTimer total;
    total.start();
    say(QStringLiteral("Two machines on this computer: test hosts %1-a and %1-b, each in its own "
                       "network namespace with its own avahi-daemon, joined by a virtual cable.")
            .arg(qEnvironmentVariable("TWO_HOSTS_PREFIX")));

    Host a(QStringLiteral("a"), paths);
    Host b(QStringLiteral("b"), paths);
    QString error;
    if (!a.startSession(false, &error) || !b.startSession(false, &error))
        return fail(error, a, b);
    say(QStringLiteral("Each host has a virtual screen (Xvfb %1 and %2), a session bus and a "
                       "keyring.")
            .arg(a.display(), b.display()));
    if (!a.startProgram({}, &error) || !b.startProgram({}, &error))
        return fail(error, a, b);
    const QString nameA = a.text(QStringLiteral("computerName"));
    const QString nameB = b.text(QStringLiteral("computerName"));
    say(QStringLiteral("Twinhollow runs on both: \"%1\" and \"%2\", not paired yet.")
            .arg(nameA, nameB));

    // Pairing.
    QElapsedTimer step;
    step.start();
    const auto shown = a.ctl({QStringLiteral("--json"), QStringLiteral("--no-wait"),
                              QStringLiteral("pair"), QStringLiteral("show")});
    const QString code = QJsonDocument::fromJson(shown.out.split('\n').first())
                             .object()
                             .value(QStringLiteral("pairingCode"))
                             .toString();
    if (code.size() != 6)
        return fail(QStringLiteral("no pairing code: ") + QString::fromUtf8(shown.err), a, b);
    say(QStringLiteral("\n1. %1 shows the pairing code %2 (twinhollowctl pair show).")
            .arg(nameA, code));
    if (!b.waitUntil(
            [&] {
                const auto hosts = b.pairingHosts();
                return std::any_of(hosts.begin(), hosts.end(),
                                   [&](const auto& h) { return h.second == nameA; });
            },
            15000))
        return fail(QStringLiteral("B does not list A"), a, b);
    say(QStringLiteral("   %1 lists %2 as a pairing host after %3 (multicast DNS).")
            .arg(nameB, nameA, ms(static_cast<double>(step.elapsed()))));
    step.restart();
    const auto joined = b.ctl({QStringLiteral("pair"), QStringLiteral("join"), nameA, code});
    if (!joined.ok())
        return fail(QStringLiteral("join: ") + QString::fromUtf8(joined.err), a, b);
    const double pairedMs = static_cast<double>(step.elapsed());
    say(QStringLiteral("   %1 types the code: paired in %2 (TLS with the code as the key, then an "
                       "X25519 exchange).")
            .arg(nameB, ms(pairedMs)));
    const QString connected = QStringLiteral("connected");
    if (!a.waitUntil(
            [&] {
                return a.text(QStringLiteral("linkState")) == connected &&
                       b.text(QStringLiteral("linkState")) == connected;
            },
            45000))
        return fail(QStringLiteral("no link"), a, b);
    const double linkMs = static_cast<double>(step.elapsed());
    say(QStringLiteral("   Both show the other as their peer; the encrypted link is up %1 after "
                       "the code was typed.")
            .arg(ms(linkMs)));
    const bool keyInBoth = a.keyringPeerRecord().has_value() && b.keyringPeerRecord().has_value();
    say(QStringLiteral("   The shared key is in each keyring: %1.")
            .arg(keyInBoth ? QStringLiteral("yes") : QStringLiteral("NO")));

    // A drives B.
    XTestClient& xa = a.x();
    XTestClient& xb = b.x();
    xa.showWindow();
    xb.showWindow();
    auto idle = [&] {
        xa.pump();
        xb.pump();
    };
    step.restart();
    const auto switched = a.ctl({QStringLiteral("mode"), QStringLiteral("other")});
    if (!switched.ok() ||
        !a.waitUntil(
            [&] { return b.text(QStringLiteral("controlMode")) == QStringLiteral("thisMac"); },
            5000))
        return fail(QStringLiteral("switch"), a, b);
    say(QStringLiteral("\n2. %1 takes over %2's input (twinhollowctl mode other): %3.")
            .arg(nameA, nameB, ms(static_cast<double>(step.elapsed()))));

    const QByteArray word = "twinhollow";
    QString arrived;
    std::vector<double> keyLatency;
    for (char c : word) {
        const KeySym sym = XStringToKeysym(QByteArray(1, c).constData());
        xb.clear();
        const double sent = nowMs();
        xa.physicalTap(XKeysymToKeycode(xa.display(), sym));
        double got = 0;
        int detail = 0;
        xb.waitFor(
            [&](const Event& e) {
                if (e.type != XI_KeyPress)
                    return false;
                got = nowMs();
                detail = e.detail;
                return true;
            },
            3000, idle);
        if (got > 0) {
            keyLatency.push_back(got - sent);
            const KeySym seen =
                XkbKeycodeToKeysym(xb.display(), static_cast<KeyCode>(detail), 0, 0);
            arrived += QString::fromLatin1(XKeysymToString(seen));
        } else {
            arrived += QLatin1Char('?');
        }
    }
    xa.marker(idle);
    const bool nothingOnA = std::none_of(xa.events.begin(), xa.events.end(),
                                         [](const Event& e) { return e.type == XI_KeyPress; });
    say(QStringLiteral("   Typed on %1's keyboard: \"%2\"; arrived in a window on %3: \"%4\"; "
                       "on %1 itself: %5.")
            .arg(nameA, QString::fromLatin1(word), nameB, arrived,
                 nothingOnA ? QStringLiteral("nothing") : QStringLiteral("SOMETHING")));
    say(QStringLiteral("   Key latency, display to display: median %1, slowest %2.")
            .arg(ms(median(keyLatency)),
                 ms(keyLatency.empty() ? 0
                                       : *std::max_element(keyLatency.begin(), keyLatency.end()))));

    // A pointer path: a circle drawn with A's mouse, followed on B.
    const std::pair<int, int> start = xb.pointer();
    const int startX = start.first;
    const int startY = start.second;
    std::vector<double> motionLatency;
    int px = 0;
    int py = 0;
    int matched = 0;
    constexpr int steps = 36;
    for (int i = 1; i <= steps; ++i) {
        const double angle = 2 * M_PI * i / steps;
        const int tx = static_cast<int>(std::lround(120 * std::sin(angle)));
        const int ty = static_cast<int>(std::lround(120 * (1 - std::cos(angle))));
        const int dx = tx - px;
        const int dy = ty - py;
        px = tx;
        py = ty;
        xb.clear();
        const double sent = nowMs();
        xa.physicalMotion(dx, dy);
        const bool ok = xb.waitFor(
            [&](const Event& e) {
                return e.type == XI_Motion && static_cast<int>(e.x) == startX + tx &&
                       static_cast<int>(e.y) == startY + ty;
            },
            3000, idle);
        if (ok) {
            motionLatency.push_back(nowMs() - sent);
            ++matched;
        }
    }
    say(QStringLiteral("   A circle of %1 steps drawn with %2's mouse: %3 of them put %4's pointer "
                       "exactly on the path (from %5,%6); median latency %7.")
            .arg(steps)
            .arg(nameA)
            .arg(matched)
            .arg(nameB)
            .arg(startX)
            .arg(startY)
            .arg(ms(median(motionLatency))));

    // Back with the shortcut, pressed on A's keyboard.
    step.restart();
    for (KeySym s : {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Escape})
        xa.physicalKey(XKeysymToKeycode(xa.display(), s), true);
    for (KeySym s : {XK_Escape, XK_Super_L, XK_Alt_L, XK_Control_L})
        xa.physicalKey(XKeysymToKeycode(xa.display(), s), false);
    xa.flush();
    if (!a.waitUntil(
            [&] {
                return a.text(QStringLiteral("controlMode")) == QStringLiteral("separate") &&
                       b.text(QStringLiteral("controlMode")) == QStringLiteral("separate");
            },
            5000))
        return fail(QStringLiteral("shortcut back"), a, b);
    say(QStringLiteral("\n3. ⌃⌥⌘⎋ pressed on %1's keyboard: each machine has its own input again "
                       "(%2).")
            .arg(nameA, ms(static_cast<double>(step.elapsed()))));

    const auto unpaired = a.ctl({QStringLiteral("unpair")});
    const bool bothUnpaired =
        unpaired.ok() && b.waitFor(QStringLiteral("linkState"), QStringLiteral("unpaired"), 5000);
    say(QStringLiteral("\n4. Unpaired from %1: %2 forgot the pairing as well: %3.")
            .arg(nameA, nameB, bothUnpaired ? QStringLiteral("yes") : QStringLiteral("NO")));

    const bool good = keyInBoth && nothingOnA && arrived == QString::fromLatin1(word) &&
                      matched == steps && bothUnpaired;
    say(QStringLiteral("\nMeasured: pairing %1, link up %2, key median %3, pointer median %4; "
                       "whole demo %5 s.")
            .arg(ms(pairedMs), ms(linkMs), ms(median(keyLatency)), ms(median(motionLatency)),
                 QString::number(static_cast<double>(total.elapsed()) / 1000.0, 'f', 1)));
    say(good ? QStringLiteral("Everything arrived where it should. Cleaning up.")
             : QStringLiteral("Something did not arrive as expected (see above). Cleaning up."));
    a.closeX();
    b.closeX();
    return good ? 0 : 1;
}
