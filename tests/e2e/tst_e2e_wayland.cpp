// Driving from a Wayland desktop, end to end: the real program in each test host, A's session on
// a headless sway and B's on Xvfb. A's "physical" input comes from the Wayland test client's
// virtual keyboard and pointer in A's sway, whose window also shows what reaches A's programs;
// an X client window on B's display shows what arrives there.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "e2ehost.h"
#include "waylandclientprocess.h"

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using tw::e2e::CommandResult;
using tw::e2e::Host;
using tw::test::XTestClient;
using Event = XTestClient::Event;
using namespace Qt::StringLiterals;

namespace {

constexpr int switchMs = 10000;
constexpr int inputMs = 5000;
// X key codes are evdev codes plus 8.
constexpr int xKeyA = 30 + 8;

std::pair<int, int> pointerOf(XTestClient& x) {
    Window root = 0;
    Window child = 0;
    int px = 0;
    int py = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(x.display(), DefaultRootWindow(x.display()), &root, &child, &px, &py, &wx, &wy,
                  &mask);
    return {px, py};
}

} // namespace

class TestE2eWayland : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    WaylandClientProcess client_;

    QByteArray both() {
        QString text = a_->describe();
        text += u'\n' + b_->describe() + u'\n' + client_.since().join(u'|');
        return text.toUtf8();
    }
    bool modes(const QString& modeA, const QString& modeB) {
        return a_->waitUntil(
            [&] {
                b_->refresh();
                return a_->text(u"controlMode"_s) == modeA && b_->text(u"controlMode"_s) == modeB;
            },
            switchMs);
    }
    std::function<void()> idle() {
        return [] { QCoreApplication::processEvents(); };
    }
    bool sendAll(const QStringList& commands) {
        for (const QString& c : commands) {
            if (!client_.send(c))
                return false;
        }
        return true;
    }

  private Q_SLOTS:
    void initTestCase() {
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        a_ = std::make_unique<Host>(u"a"_s, paths);
        b_ = std::make_unique<Host>(u"b"_s, paths);
        QString error;
        QVERIFY2(a_->startSession(false, &error, tw::e2e::Compositor::sway), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error), qPrintable(error));
        // The client's window first: the program's pointer starts over it.
        const QStringList command = a_->sessionCommand({QStringLiteral(TW_WAYLAND_TESTCLIENT)});
        QVERIFY2(client_.start(command.first(), command.mid(1), 1), qPrintable(a_->describe()));
        QVERIFY2(a_->startProgram({u"--no-tray"_s}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({u"--no-tray"_s}, &error), qPrintable(error));
        QVERIFY2(b_->x().ok(), "no physical devices on B's display");
        // Sway offers posting and the capture window's protocols.
        QVERIFY2(a_->waitFor(u"hasAccessibility"_s, true, 10000), both().constData());
        QVERIFY2(a_->waitFor(u"hasInputMonitoring"_s, true, 10000), both().constData());
        QVERIFY2(tw::e2e::pairHosts(*a_, *b_, &error),
                 qPrintable(error + QString::fromUtf8(both())));
        b_->x().showWindow();
    }

    void cleanupTestCase() {
        if (a_)
            a_->stopProgram();
        if (b_)
            b_->stopProgram();
    }

    void aDrivesB_keysButtonsAndMotion_arriveOnB() {
        QVERIFY2(a_->ctl({u"mode"_s, u"other"_s}).ok(), both().constData());
        QVERIFY2(modes(u"peer"_s, u"thisMac"_s), both().constData());
        XTestClient& xb = b_->x();
        client_.mark();
        xb.clear();
        QVERIFY(sendAll({u"key 30 1"_s, u"key 30 0"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_KeyRelease && e.detail == xKeyA; },
                       inputMs, idle()),
            both().constData());

        const auto start = pointerOf(xb);
        xb.clear();
        QVERIFY(sendAll({u"rel 40 30"_s}));
        QVERIFY2(xb.waitFor(
                     [&](const Event& e) {
                         return e.type == XI_Motion && static_cast<int>(e.x) == start.first + 40 &&
                                static_cast<int>(e.y) == start.second + 30;
                     },
                     inputMs, idle()),
                 both().constData());

        xb.clear();
        QVERIFY(sendAll({u"button 272 1"_s, u"button 272 0"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonRelease && e.detail == 1; },
                       inputMs, idle()),
            both().constData());
        // None of it reached A's own programs.
        for (const QString& line : client_.since())
            QVERIFY2(!line.startsWith(u"key ") && !line.startsWith(u"button "), qPrintable(line));
    }

    void goToThisMac_onAsKeyboard_bDrivesA() {
        client_.mark();
        // Control, Option (Alt), Command (Super) and the left arrow.
        QVERIFY(sendAll({u"key 29 1"_s, u"key 56 1"_s, u"key 125 1"_s, u"key 105 1"_s,
                         u"key 105 0"_s, u"key 125 0"_s, u"key 56 0"_s, u"key 29 0"_s}));
        QVERIFY2(modes(u"thisMac"_s, u"peer"_s), both().constData());
        // The capture window went: A's window has the keyboard again.
        QVERIFY2(
            a_->waitUntil(
                [&] {
                    return client_.last(u"keyboard-enter"_s).startsWith(u"keyboard-enter 0 0"_s);
                },
                inputMs),
            both().constData());
        client_.mark();
        b_->x().physicalKey(xKeyA, true);
        b_->x().physicalKey(xKeyA, false);
        b_->x().flush();
        QVERIFY2(a_->waitUntil([&] { return client_.has(u"key 30 0 a"_s); }, inputMs),
                 both().constData());
        QVERIFY2(b_->ctl({u"mode"_s, u"separate"_s}).ok(), both().constData());
        QVERIFY2(modes(u"separate"_s, u"separate"_s), both().constData());
    }

    void focusTakenOnA_controlComesBackWithNothingHeldOnB() {
        QVERIFY2(a_->ctl({u"mode"_s, u"other"_s}).ok(), both().constData());
        QVERIFY2(modes(u"peer"_s, u"thisMac"_s), both().constData());
        XTestClient& xb = b_->x();
        xb.clear();
        QVERIFY(sendAll({u"key 30 1"_s, u"button 272 1"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonPress && e.detail == 1; },
                       inputMs, idle()),
            both().constData());
        QVERIFY(xb.keysDown().test(xKeyA));

        // Another window takes the focus, as a dialog or the lock screen would.
        QVERIFY(client_.send(u"window"_s));
        // Sway lists the window once it has mapped it.
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return a_
                             ->inSession({u"swaymsg"_s, u"[title=\"twinhollow other\"] focus"_s})
                             .ok();
                     },
                     inputMs),
                 both().constData());
        QVERIFY2(modes(u"separate"_s, u"separate"_s), both().constData());
        QVERIFY2(a_->text(u"notice"_s).startsWith(u"Control returned to this Mac"_s),
                 both().constData());
        QVERIFY2(b_->waitUntil([&] { return !xb.keysDown().test(xKeyA) && xb.buttonsDown() == 0; },
                               inputMs),
                 both().constData());
        QVERIFY(sendAll({u"key 30 0"_s, u"button 272 0"_s}));
    }
};

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
