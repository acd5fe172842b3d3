// The edge watch on a real Xvfb (1280x800), pushed by motion of Xvfb's own mouse.

#include <QTest>

// Last: the X11 headers define macros that clash with Qt's names.
#include "platform/x11/x11edgewatch.h"
#include "xtestclient.h"

#include <X11/Xlib.h>

using namespace tw;
using test::XTestClient;

// Each test gets its own client and watch from init(). The watch reports through onPush, which
// appends to pushes, and pushedAgainst() polls the watch until that list fills.
class TestX11EdgeWatch : public QObject {
    Q_OBJECT

    std::unique_ptr<XTestClient> client;
    std::unique_ptr<X11EdgeWatch> watch;
    std::vector<EdgeWatch::Push> pushes;

    // The coordinates are absolute because the destination is the root window. XSync makes the
    // server finish the warp before the relative motion of pushedAgainst() starts from there.
    void moveTo(int x, int y) {
        XWarpPointer(client->display(), None, DefaultRootWindow(client->display()), 0, 0, 0, 0, x,
                     y);
        XSync(client->display(), False);
    }
    // Pushes until a report arrives, at most a second.
    bool pushedAgainst(int dx, int dy) {
        // Reports of an earlier push must go, or front() would show them and the wait would end at
        // once.
        pushes.clear();
        client->physicalMotion(dx, dy);
        client->flush();
        XSync(client->display(), False);
        return QTest::qWaitFor(
            [this] {
                // The watch is polled by hand here. If nothing comes, the wait runs its full
                // second and returns false, which is what the negative tests expect.
                watch->processPendingEvents();
                return !pushes.empty();
            },
            1000);
    }

    int pointerX() {
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned mask = 0;
        XQueryPointer(client->display(), DefaultRootWindow(client->display()), &root, &child, &x,
                      &y, &wx, &wy, &mask);
        return x;
    }

  private Q_SLOTS:
    void init() {
        client = std::make_unique<XTestClient>();
        QVERIFY(client->ok());
        watch = std::make_unique<X11EdgeWatch>();
        QVERIFY(watch->available());
        watch->onPush = [this](const EdgeWatch::Push& p) { pushes.push_back(p); };
    }
    void cleanup() {
        watch.reset();
        client.reset();
    }

    void rightEdge_pushReported_withMotionAndPosition() {
        // The edge lies at 1280, one past the last column 1279, and the segment runs from y 24 to
        // 776, so a push at y 400 falls inside it.
        watch->watch({{1280, 24, 776}}, EdgeSwitch::Side::right);
        moveTo(1279, 400);
        QVERIFY(pushedAgainst(15, 0));
        QCOMPARE(pushes.front().at.x, 1279.0);
        QCOMPARE(pushes.front().at.y, 400.0);
        QVERIFY(pushes.front().dx > 0);
        QVERIFY(!pushes.front().buttonHeld);
        // Held left button: a drag, reported as one.
        client->physicalButton(1, true);
        QVERIFY(pushedAgainst(15, 0));
        QVERIFY(pushes.front().buttonHeld);
        client->physicalButton(1, false);
    }

    void leftEdge_andBelow_reported() {
        watch->watch({{0, 24, 776}}, EdgeSwitch::Side::left);
        moveTo(0, 200);
        QVERIFY(pushedAgainst(-15, 0));
        QCOMPARE(pushes.front().at.x, 0.0);
        // The bottom edge runs along x: 800 is one past the last row, and 640 lies between 24 and
        // 1256.
        watch->watch({{800, 24, 1256}}, EdgeSwitch::Side::below);
        moveTo(640, 799);
        QVERIFY(pushedAgainst(0, 15));
        QCOMPARE(pushes.front().at.y, 799.0);
    }

    void outsideTheSegments_orUnwatched_nothing() {
        watch->watch({{1280, 24, 776}}, EdgeSwitch::Side::right);
        moveTo(1279, 5); // the corner is left out
        QVERIFY(!pushedAgainst(15, 0));
        watch->watch({}, EdgeSwitch::Side::right);
        moveTo(1279, 400);
        QVERIFY(!pushedAgainst(15, 0));
        // The pointer still reaches the last column: the barrier stops nothing the screen
        // would not.
        moveTo(1200, 400);
        watch->watch({{1280, 24, 776}}, EdgeSwitch::Side::right);
        // From 1200 a motion of 100 would end at 1300, so the screen itself must stop the pointer
        // at 1279.
        client->physicalMotion(100, 0);
        client->flush();
        QTRY_COMPARE_WITH_TIMEOUT(pointerX(), 1279, 1000);
    }

    void wayland_unavailable() { QVERIFY(!X11EdgeWatch({}, true).available()); }
};

QTEST_GUILESS_MAIN(TestX11EdgeWatch)
#include "tst_x11edgewatch.moc"
