// Driving from GNOME, end to end: the real program in each test host, A's session on a headless
// mutter and B's on Xvfb. A's "physical" input comes from a remote-desktop session of A's mutter,
// as GNOME's own remote-desktop service posts it; the Wayland test client's window on A shows
// what reaches A's programs, and an X client window on B's display shows what arrives there.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "e2ehost.h"
#include "mutterinput.h"
#include "waylandclientprocess.h"

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using tw::e2e::Host;
using tw::test::XTestClient;
using Event = XTestClient::Event;
using namespace Qt::StringLiterals;

namespace {

constexpr int switchMs = 10000;
constexpr int inputMs = 5000;
// X key codes are evdev codes plus 8.
constexpr int xKeyA = 30 + 8;
constexpr int xShiftL = 42 + 8;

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

class TestE2eMutter : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    WaylandClientProcess client_;
    std::unique_ptr<MutterInput> input_;
    QString inputBus_ = u"tw-e2e-mutter-input"_s;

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
    bool postAll(const QStringList& commands) {
        for (const QString& c : commands) {
            if (!input_->post(c))
                return false;
        }
        return true;
    }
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
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        a_ = std::make_unique<Host>(u"a"_s, paths);
        b_ = std::make_unique<Host>(u"b"_s, paths);
        QString error;
        QVERIFY2(a_->startSession(false, &error, tw::e2e::Compositor::mutter), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error), qPrintable(error));
        // The client's window first: the program's pointer starts over it.
        const QStringList command = a_->sessionCommand({QStringLiteral(TW_WAYLAND_TESTCLIENT)});
        QVERIFY2(client_.start(command.first(), command.mid(1), 1), qPrintable(a_->describe()));
        input_ = std::make_unique<MutterInput>(
            QDBusConnection::connectToBus(a_->busAddress(), inputBus_));
        QVERIFY2(input_->start(&error), qPrintable(error));
        // Mutter makes the session's devices at their first event.
        QVERIFY(postAll({u"rel 1 1"_s, u"key 42 1"_s, u"key 42 0"_s}));
        QVERIFY2(a_->startProgram({u"--no-tray"_s}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({u"--no-tray"_s}, &error), qPrintable(error));
        QVERIFY2(b_->x().ok(), "no physical devices on B's display");
        // Mutter's own remote-desktop session posts, and it offers the capture window's
        // protocols.
        QVERIFY2(a_->waitFor(u"hasAccessibility"_s, true, 10000), both().constData());
        QVERIFY2(a_->waitFor(u"hasInputMonitoring"_s, true, 10000), both().constData());
        QVERIFY2(tw::e2e::pairHosts(*a_, *b_, &error),
                 qPrintable(error + QString::fromUtf8(both())));
        b_->x().showWindow();
    }

    void cleanupTestCase() {
        input_.reset();
        QDBusConnection::disconnectFromBus(inputBus_);
        if (a_)
            a_->stopProgram();
        if (b_)
            b_->stopProgram();
    }

    void aDrivesB_keysButtonsScrollAndMotion_arriveOnB() {
        QVERIFY2(a_->ctl({u"mode"_s, u"other"_s}).ok(), both().constData());
        QVERIFY2(modes(u"peer"_s, u"thisMac"_s), both().constData());
        XTestClient& xb = b_->x();
        client_.mark();
        xb.clear();
        // A shifted key: the flags come first and go last.
        QVERIFY(postAll({u"key 42 1"_s, u"key 30 1"_s, u"key 30 0"_s, u"key 42 0"_s}));
        QVERIFY2(xb.waitFor(
                     [](const Event& e) { return e.type == XI_KeyRelease && e.detail == xShiftL; },
                     inputMs, idle()),
                 both().constData());
        const std::vector<std::pair<int, int>> shifted{{XI_KeyPress, xShiftL},
                                                       {XI_KeyPress, xKeyA},
                                                       {XI_KeyRelease, xKeyA},
                                                       {XI_KeyRelease, xShiftL}};
        QCOMPARE(keysOf(xb), shifted);

        const auto start = pointerOf(xb);
        xb.clear();
        QVERIFY(postAll({u"rel 40 30"_s}));
        QVERIFY2(xb.waitFor(
                     [&](const Event& e) {
                         return e.type == XI_Motion && static_cast<int>(e.x) == start.first + 40 &&
                                static_cast<int>(e.y) == start.second + 30;
                     },
                     inputMs, idle()),
                 both().constData());

        // Left and right button (evdev codes), and the wheel down and up (X buttons 5 and 4).
        const QList<std::pair<QStringList, int>> buttons{
            {{u"button 272 1"_s, u"button 272 0"_s}, 1},
            {{u"button 273 1"_s, u"button 273 0"_s}, 3},
            {{u"wheel 0 1"_s}, 5},
            {{u"wheel 0 -1"_s}, 4}};
        for (const auto& [commands, xButton] : buttons) {
            xb.clear();
            QVERIFY(postAll(commands));
            QVERIFY2(xb.waitFor(
                         [&](const Event& e) {
                             return e.type == XI_ButtonRelease && e.detail == xButton;
                         },
                         inputMs, idle()),
                     qPrintable(commands.join(u", ") + u'\n' + QString::fromUtf8(both())));
        }
        QCOMPARE(xb.buttonsDown(), 0u);
        // None of it reached A's own programs.
        for (const QString& line : client_.since()) {
            QVERIFY2(!line.startsWith(u"key ") && !line.startsWith(u"button ") &&
                         !line.startsWith(u"axis"),
                     qPrintable(line));
        }
    }

    void goToThisMac_onAsKeyboard_bDrivesA() {
        client_.mark();
        // Control, Option (Alt), Command (Super) and the left arrow.
        QVERIFY(postAll({u"key 29 1"_s, u"key 56 1"_s, u"key 125 1"_s, u"key 105 1"_s,
                         u"key 105 0"_s, u"key 125 0"_s, u"key 56 0"_s, u"key 29 0"_s}));
        QVERIFY2(modes(u"thisMac"_s, u"peer"_s), both().constData());
        // The capture window went: A's window has the keyboard again.
        QVERIFY2(
            a_->waitUntil([&] { return !client_.last(u"keyboard-enter"_s).isEmpty(); }, inputMs),
            both().constData());
        // B's keyboard types on A, through A's mutter.
        client_.mark();
        XTestClient& xb = b_->x();
        xb.physicalKey(xShiftL, true);
        xb.physicalKey(xKeyA, true);
        xb.physicalKey(xKeyA, false);
        xb.physicalKey(xShiftL, false);
        xb.flush();
        QVERIFY2(a_->waitUntil([&] { return client_.has(u"key 30 0 A"_s); }, inputMs),
                 both().constData());
        // And its mouse: motion from the centre, then a click over A's window. The session's
        // first pointer event makes mutter re-enter the window; a click that comes first is
        // lost there (a known limit), so the click waits for the motion to arrive.
        xb.physicalMotion(-30, 20);
        xb.flush();
        QVERIFY2(
            a_->waitUntil([&] { return client_.has(u"pointer-enter 610.00 420.00"_s); }, inputMs),
            both().constData());
        xb.physicalButton(1, true);
        xb.physicalButton(1, false);
        xb.flush();
        QVERIFY2(a_->waitUntil([&] { return client_.has(u"button 272 0"_s); }, inputMs),
                 both().constData());
        QVERIFY2(client_.has(u"button 272 1"_s), both().constData());
        QVERIFY2(b_->ctl({u"mode"_s, u"separate"_s}).ok(), both().constData());
        QVERIFY2(modes(u"separate"_s, u"separate"_s), both().constData());
    }

    void focusTakenOnA_controlComesBackWithNothingHeldOnB() {
        QVERIFY2(a_->ctl({u"mode"_s, u"other"_s}).ok(), both().constData());
        QVERIFY2(modes(u"peer"_s, u"thisMac"_s), both().constData());
        XTestClient& xb = b_->x();
        xb.clear();
        QVERIFY(postAll({u"key 30 1"_s, u"button 272 1"_s}));
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonPress && e.detail == 1; },
                       inputMs, idle()),
            both().constData());
        QVERIFY(xb.keysDown().test(xKeyA));

        // A new window takes the focus, as a dialog or the lock screen would: mutter gives it
        // to a window mapped on top.
        QVERIFY(client_.send(u"window"_s));
        QVERIFY2(modes(u"separate"_s, u"separate"_s), both().constData());
        QVERIFY2(a_->text(u"notice"_s).startsWith(u"Control returned to this Mac"_s),
                 both().constData());
        QVERIFY2(b_->waitUntil([&] { return !xb.keysDown().test(xKeyA) && xb.buttonsDown() == 0; },
                               inputMs),
                 both().constData());
        QVERIFY(postAll({u"key 30 0"_s, u"button 272 0"_s}));
    }
};

QTEST_GUILESS_MAIN(TestE2eMutter)
#include "tst_e2e_mutter.moc"
