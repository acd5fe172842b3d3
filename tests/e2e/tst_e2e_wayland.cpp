// Driving from a Wayland desktop, end to end: the real program in each test host, A's session on
// a headless sway and B's on Xvfb. A's "physical" input comes from the Wayland test client's
// virtual keyboard and pointer in A's sway, whose window also shows what reaches A's programs;
// an X client window on B's display shows what arrives there.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "waylandhosts.h"

#include <QTest>

#include <unistd.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using tw::e2e::WaylandHosts;
using tw::test::XTestClient;
using Event = XTestClient::Event;
using namespace Qt::StringLiterals;

namespace {

constexpr int inputMs = 5000;
// X key codes are evdev codes plus 8.
constexpr int xKeyA = 30 + 8;

} // namespace

class TestE2eWayland : public QObject {
    Q_OBJECT

    WaylandHosts hosts_;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!tw::e2e::defaultPaths().lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        QString error;
        // Nothing to prepare: the client's virtual keyboard and pointer are A's devices.
        QVERIFY2(hosts_.start(tw::e2e::Compositor::sway, {}, &error), qPrintable(error));
    }

    void cleanupTestCase() { hosts_.stopPrograms(); }

    void aDrivesB_keysButtonsAndMotion_arriveOnB() {
        QVERIFY2(hosts_.driveB(), hosts_.both().constData());
        XTestClient& xb = hosts_.b().x();
        hosts_.client().mark();
        xb.clear();
        QVERIFY(hosts_.post({u"key 30 1"_s, u"key 30 0"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_KeyRelease && e.detail == xKeyA; },
                       inputMs, WaylandHosts::idle()),
            hosts_.both().constData());

        QVERIFY2(hosts_.motionArrivesOnB(), hosts_.both().constData());

        xb.clear();
        QVERIFY(hosts_.post({u"button 272 1"_s, u"button 272 0"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonRelease && e.detail == 1; },
                       inputMs, WaylandHosts::idle()),
            hosts_.both().constData());
        // None of it reached A's own programs.
        for (const QString& line : hosts_.client().since())
            QVERIFY2(!line.startsWith(u"key ") && !line.startsWith(u"button "), qPrintable(line));
    }

    void goToThisMac_onAsKeyboard_bDrivesA() {
        hosts_.client().mark();
        QVERIFY2(hosts_.goToThisMac(), hosts_.both().constData());
        // The capture window went: A's window has the keyboard again.
        QVERIFY2(hosts_.a().waitUntil(
                     [&] {
                         return hosts_.client()
                             .last(u"keyboard-enter"_s)
                             .startsWith(u"keyboard-enter 0 0"_s);
                     },
                     inputMs),
                 hosts_.both().constData());
        hosts_.client().mark();
        hosts_.b().x().physicalKey(xKeyA, true);
        hosts_.b().x().physicalKey(xKeyA, false);
        hosts_.b().x().flush();
        QVERIFY2(
            hosts_.a().waitUntil([&] { return hosts_.client().has(u"key 30 0 a"_s); }, inputMs),
            hosts_.both().constData());
        QVERIFY2(hosts_.separate(), hosts_.both().constData());
    }

    void focusTakenOnA_controlComesBackWithNothingHeldOnB() {
        hosts_.checkFocusTakenOnA([this] {
            // Sway lists the window once it has mapped it.
            return hosts_.client().send(u"window"_s) &&
                   hosts_.a().waitUntil(
                       [&] {
                           return hosts_.a()
                               .inSession({u"swaymsg"_s, u"[title=\"twinhollow other\"] focus"_s})
                               .ok();
                       },
                       inputMs);
        });
    }
};

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
