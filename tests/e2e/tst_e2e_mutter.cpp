// Driving from GNOME, end to end: the real program in each test host, A's session on a headless
// mutter and B's on Xvfb. A's "physical" input comes from a remote-desktop session of A's mutter,
// as GNOME's own remote-desktop service posts it; the Wayland test client's window on A shows
// what reaches A's programs, and an X client window on B's display shows what arrives there.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "mutterinput.h"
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
constexpr int xShiftL = 42 + 8;

} // namespace

class TestE2eMutter : public QObject {
    Q_OBJECT

    WaylandHosts hosts_;
    std::unique_ptr<MutterInput> input_;
    QString inputBus_ = u"tw-e2e-mutter-input"_s;

    // The X events of one kind on B, in order, as (type, detail).
    static std::vector<std::pair<int, int>> keysOf(const XTestClient& x) {
        std::vector<std::pair<int, int>> keys;
        for (const Event& e : x.events) {
            if (e.type == XI_KeyPress || e.type == XI_KeyRelease)
                keys.emplace_back(e.type, e.detail);
        }
        return keys;
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!tw::e2e::defaultPaths().lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        QString error;
        // Mutter's own remote-desktop session posts; A's "physical" devices are another one.
        const auto prepare = [this](QString* why) {
            input_ = std::make_unique<MutterInput>(
                QDBusConnection::connectToBus(hosts_.a().busAddress(), inputBus_));
            if (!input_->start(why))
                return false;
            if (!input_->makeDevices()) {
                *why = u"mutter took no input from the session"_s;
                return false;
            }
            return true;
        };
        hosts_.setPost([this](const QString& command) { return input_->post(command); });
        QVERIFY2(hosts_.start(tw::e2e::Compositor::mutter, prepare, &error), qPrintable(error));
    }

    void cleanupTestCase() {
        input_.reset();
        QDBusConnection::disconnectFromBus(inputBus_);
        hosts_.stopPrograms();
    }

    void aDrivesB_keysButtonsScrollAndMotion_arriveOnB() {
        QVERIFY2(hosts_.driveB(), hosts_.both().constData());
        XTestClient& xb = hosts_.b().x();
        hosts_.client().mark();
        xb.clear();
        // A shifted key: the flags come first and go last.
        QVERIFY(hosts_.post({u"key 42 1"_s, u"key 30 1"_s, u"key 30 0"_s, u"key 42 0"_s}));
        QVERIFY2(xb.waitFor(
                     [](const Event& e) { return e.type == XI_KeyRelease && e.detail == xShiftL; },
                     inputMs, WaylandHosts::idle()),
                 hosts_.both().constData());
        const std::vector<std::pair<int, int>> shifted{{XI_KeyPress, xShiftL},
                                                       {XI_KeyPress, xKeyA},
                                                       {XI_KeyRelease, xKeyA},
                                                       {XI_KeyRelease, xShiftL}};
        QCOMPARE(keysOf(xb), shifted);

        QVERIFY2(hosts_.motionArrivesOnB(), hosts_.both().constData());

        // Left and right button (evdev codes), and the wheel down and up (X buttons 5 and 4).
        const QList<std::pair<QStringList, int>> buttons{
            {{u"button 272 1"_s, u"button 272 0"_s}, 1},
            {{u"button 273 1"_s, u"button 273 0"_s}, 3},
            {{u"wheel 0 1"_s}, 5},
            {{u"wheel 0 -1"_s}, 4}};
        for (const auto& [commands, xButton] : buttons) {
            xb.clear();
            QVERIFY(hosts_.post(commands));
            QVERIFY2(xb.waitFor(
                         [&](const Event& e) {
                             return e.type == XI_ButtonRelease && e.detail == xButton;
                         },
                         inputMs, WaylandHosts::idle()),
                     qPrintable(commands.join(u", ") + u'\n' + QString::fromUtf8(hosts_.both())));
        }
        QCOMPARE(xb.buttonsDown(), 0u);
        // None of it reached A's own programs.
        for (const QString& line : hosts_.client().since()) {
            QVERIFY2(!line.startsWith(u"key ") && !line.startsWith(u"button ") &&
                         !line.startsWith(u"axis"),
                     qPrintable(line));
        }
    }

    void goToThisMac_onAsKeyboard_bDrivesA() {
        hosts_.client().mark();
        QVERIFY2(hosts_.goToThisMac(), hosts_.both().constData());
        // The capture window went: A's window has the keyboard again.
        QVERIFY2(hosts_.a().waitUntil(
                     [&] { return !hosts_.client().last(u"keyboard-enter"_s).isEmpty(); }, inputMs),
                 hosts_.both().constData());
        // B's keyboard types on A, through A's mutter.
        hosts_.client().mark();
        XTestClient& xb = hosts_.b().x();
        xb.physicalKey(xShiftL, true);
        xb.physicalKey(xKeyA, true);
        xb.physicalKey(xKeyA, false);
        xb.physicalKey(xShiftL, false);
        xb.flush();
        QVERIFY2(
            hosts_.a().waitUntil([&] { return hosts_.client().has(u"key 30 0 A"_s); }, inputMs),
            hosts_.both().constData());
        // And its mouse: motion from the centre, then a click over A's window. The session's
        // first pointer event makes mutter re-enter the window; a click that comes first is
        // lost there (a known limit), so the click waits for the motion to arrive.
        xb.physicalMotion(-30, 20);
        xb.flush();
        QVERIFY2(
            hosts_.a().waitUntil(
                [&] { return hosts_.client().has(u"pointer-enter 610.00 420.00"_s); }, inputMs),
            hosts_.both().constData());
        xb.physicalButton(1, true);
        xb.physicalButton(1, false);
        xb.flush();
        QVERIFY2(
            hosts_.a().waitUntil([&] { return hosts_.client().has(u"button 272 0"_s); }, inputMs),
            hosts_.both().constData());
        QVERIFY2(hosts_.client().has(u"button 272 1"_s), hosts_.both().constData());
        QVERIFY2(hosts_.separate(), hosts_.both().constData());
    }

    void focusTakenOnA_controlComesBackWithNothingHeldOnB() {
        // Mutter gives the focus to a window mapped on top.
        hosts_.checkFocusTakenOnA([this] { return hosts_.client().send(u"window"_s); });
    }
};

QTEST_GUILESS_MAIN(TestE2eMutter)
#include "tst_e2e_mutter.moc"
