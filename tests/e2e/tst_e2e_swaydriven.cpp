// Two machines end to end, the driven one a Wayland desktop: host A on its X display drives
// host B, whose session is a headless sway (run as the throwaway user inside B). What A's
// "physical" keyboard and mouse do reaches a recording Wayland client on B's sway.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.
#include "e2ehost.h"
#include "waylandclientprocess.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/keysym.h>

using tw::e2e::Host;
using tw::test::XTestClient;

namespace {

constexpr int connectMs = 45000; // discovery, dial and greeting across the virtual link
constexpr int switchMs = 5000;   // a switch of control, both sides
constexpr int inputMs = 3000;    // one input event from display to display
constexpr int linkLossMs = 7500; // silence limit (more than 4 s), checked once a second, plus slack

int keycode(XTestClient& x, KeySym sym) {
    return XKeysymToKeycode(x.display(), sym);
}

// "motion X Y" as a point.
std::optional<std::pair<double, double>> motionOf(const QString& line) {
    const QStringList f = line.split(QLatin1Char(' '));
    if (f.size() != 3 || f[0] != QLatin1String("motion"))
        return std::nullopt;
    return std::pair{f[1].toDouble(), f[2].toDouble()};
}

} // namespace

class TestE2eSwayDriven : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    WaylandClientProcess client_;

    QByteArray both() { return tw::e2e::describeBoth(*a_, *b_); }
    QByteArray seen() { return client_.since().join(QLatin1Char('|')).toUtf8(); }

    bool modes(const QString& modeA, const QString& modeB, int timeoutMs) {
        return tw::e2e::inModes(*a_, *b_, modeA, modeB, timeoutMs);
    }
    bool clientHas(const std::function<bool()>& condition, int timeoutMs) {
        return a_->waitUntil(
            [&] {
                a_->x().pump();
                return condition();
            },
            timeoutMs);
    }
    bool driveB() {
        const auto mode = a_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        return mode.ok() && modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs);
    }

  private Q_SLOTS:
    void initTestCase() {
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        a_ = std::make_unique<Host>(QStringLiteral("a"), paths);
        b_ = std::make_unique<Host>(QStringLiteral("b"), paths);
        QString error;
        QVERIFY2(a_->startSession(false, &error), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error, tw::e2e::Compositor::sway), qPrintable(error));
        QVERIFY2(a_->startProgram({}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({}, &error), qPrintable(error));
        QVERIFY2(a_->x().ok(), "no physical devices on A's display");
        QVERIFY2(a_->waitFor(QStringLiteral("hasAccessibility"), true, 10000), both().constData());
        // Granted on B only through sway's virtual keyboard and pointer, never Xwayland's.
        QVERIFY2(b_->waitFor(QStringLiteral("hasAccessibility"), true, 10000), both().constData());

        const QString socket = b_->sessionVariable(QStringLiteral("WAYLAND_DISPLAY"));
        QVERIFY2(!socket.isEmpty(), "B's session has no Wayland display");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFileInfo(socket).path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        QVERIFY(client_.start(env, 1));
        QVERIFY2(tw::e2e::pairHosts(*a_, *b_, &error),
                 qPrintable(error + QString::fromUtf8(both())));
    }

    void input_fromADisplay_arrivesInBsClient() {
        XTestClient& xa = a_->x();
        QVERIFY2(driveB(), both().constData());

        // A word typed on A's keyboard, as keysyms of B's layout.
        client_.mark();
        for (const char* key : {"h", "o", "l", "l", "o", "w"})
            xa.physicalTap(keycode(xa, XStringToKeysym(key)));
        xa.flush();
        const auto typed = [&] {
            QStringList syms;
            for (const QString& line : client_.since()) {
                if (line.startsWith(QStringLiteral("key ")) && line.section(u' ', 2, 2) == u"1")
                    syms << line.section(u' ', 3, 3);
            }
            return syms;
        };
        QVERIFY2(clientHas([&] { return typed().size() >= 6; }, inputMs * 2), seen().constData());
        QCOMPARE(typed(), (QStringList{u"h"_qs, u"o"_qs, u"l"_qs, u"l"_qs, u"o"_qs, u"w"_qs}));

        // Shift held with a letter.
        client_.mark();
        xa.physicalKey(keycode(xa, XK_Shift_L), true);
        xa.physicalTap(keycode(xa, XK_t));
        xa.physicalKey(keycode(xa, XK_Shift_L), false);
        xa.flush();
        QVERIFY2(clientHas([&] { return client_.has(QStringLiteral("key 20 1 T")); }, inputMs),
                 seen().constData());
        QVERIFY(client_.has(QStringLiteral("modifiers Shift")));

        // Motion: B's pointer moves by what A's mouse moved.
        client_.mark();
        xa.physicalMotion(1, 0);
        xa.flush();
        QVERIFY2(
            clientHas([&] { return !client_.last(QStringLiteral("motion ")).isEmpty(); }, inputMs),
            seen().constData());
        const auto start = motionOf(client_.last(QStringLiteral("motion ")));
        QVERIFY(start);
        client_.mark();
        for (int i = 0; i < 10; ++i)
            xa.physicalMotion(4, 3);
        xa.flush();
        const QString end = QStringLiteral("motion %1 %2")
                                .arg(start->first + 40, 0, 'f', 2)
                                .arg(start->second + 30, 0, 'f', 2);
        QVERIFY2(clientHas([&] { return client_.has(end); }, inputMs),
                 QByteArray(seen() + " wanted " + end.toUtf8()).constData());

        // A click, then a right click.
        for (const auto& [x, evdev] : {std::pair{1, 272}, std::pair{3, 273}}) {
            client_.mark();
            xa.physicalButton(x, true);
            xa.physicalButton(x, false);
            xa.flush();
            const QString up = QStringLiteral("button %1 0").arg(evdev);
            QVERIFY2(clientHas([&] { return client_.has(up); }, inputMs), seen().constData());
            QVERIFY(client_.since().indexOf(QStringLiteral("button %1 1").arg(evdev)) >= 0);
        }

        // A wheel step down, then up.
        for (const auto& [button, line] :
             {std::pair{5, u"axis-discrete 0 1"_qs}, std::pair{4, u"axis-discrete 0 -1"_qs}}) {
            client_.mark();
            tw::e2e::physicalWheel(xa, button);
            QVERIFY2(clientHas([&] { return client_.has(line); }, inputMs), seen().constData());
        }

        const auto back = a_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(back.ok(), QByteArray(back.err + both()).constData());
    }

    void linkCut_whileADrivesB_nothingHeldOnB() {
        XTestClient& xa = a_->x();
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return a_->text(QStringLiteral("controlMode")) == u"separate" &&
                                b_->text(QStringLiteral("controlMode")) == u"separate";
                     },
                     switchMs),
                 both().constData());
        QVERIFY2(driveB(), both().constData());

        // Shift, a letter and the left button held down on A, hence on B.
        client_.mark();
        xa.physicalKey(keycode(xa, XK_Shift_L), true);
        xa.physicalKey(keycode(xa, XK_k), true);
        xa.physicalButton(1, true);
        xa.flush();
        QVERIFY2(clientHas([&] { return client_.has(QStringLiteral("button 272 1")); }, inputMs),
                 seen().constData());
        QVERIFY(client_.has(QStringLiteral("key 42 1 Shift_L")));
        QVERIFY(client_.has(QStringLiteral("key 37 1 K")));

        // The cable is pulled.
        client_.mark();
        QVERIFY(a_->inHost({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                            QStringLiteral("veth-a"), QStringLiteral("down")})
                    .ok());
        QVERIFY2(
            b_->waitUntil([&] { return b_->text(QStringLiteral("controlMode")) == u"separate"; },
                          linkLossMs),
            both().constData());
        // Nothing stays pressed on B.
        QVERIFY2(
            clientHas(
                [&] {
                    return client_.has(QStringLiteral("button 272 0")) &&
                           !client_.since().filter(QRegularExpression(u"^key 42 0"_qs)).isEmpty() &&
                           !client_.since().filter(QRegularExpression(u"^key 37 0"_qs)).isEmpty();
                },
                inputMs),
            seen().constData());
        xa.physicalButton(1, false);
        xa.physicalKey(keycode(xa, XK_k), false);
        xa.physicalKey(keycode(xa, XK_Shift_L), false);
        xa.flush();
        QVERIFY(a_->inHost({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                            QStringLiteral("veth-a"), QStringLiteral("up")})
                    .ok());
    }

    void cleanupTestCase() {
        if (a_)
            a_->ctl({QStringLiteral("unpair")});
        b_.reset();
        a_.reset();
    }
};

QTEST_GUILESS_MAIN(TestE2eSwayDriven)
#include "tst_e2e_swaydriven.moc"
