/*
 * Drives keys, buttons, motion and wheel clicks into the display named by TW_FIRST_DISPLAY and
 * checks what the window on the default display receives. The tap on servicesA feeds InputCapture,
 * whose messages go straight to InputInjector, which works through servicesB. Neither service runs
 * by itself here: the wait loops pump them. The cases share these objects and the key and button
 * state of both servers, so initTestCase must succeed first and each case lets go of what it
 * pressed.
 */
#include <QTest>

#include "core/clock.h"
#include "input/inputcapture.h"
#include "input/inputinjector.h"
#include "platform/x11/x11eventservices.h"
#include "xtestclient.h"

using namespace tw;
using test::XTestClient;

// Capture in remote mode on one display, its messages injected on another: what was done on
// the first arrives on the second.
class TestX11RoundTrip : public QObject {
    Q_OBJECT
    std::unique_ptr<XTestClient> clientA;
    std::unique_ptr<XTestClient> clientB;
    // Declared before capture and injector, which are built on the services: members are destroyed
    // in reverse order, so the services go last.
    std::unique_ptr<X11EventServices> servicesA;
    std::unique_ptr<X11EventServices> servicesB;
    std::unique_ptr<InputCapture> capture;
    SteadyClock clock;
    std::unique_ptr<InputInjector> injector;
    int forwarded = 0;

    // Runs both services between polls, because servicesA has to read the input before servicesB
    // has anything to inject. Events already in the list match too, so a case clears clientB first
    // if an earlier case may have left a match.
    bool waitB(const std::function<bool(const XTestClient::Event&)>& pred) {
        return clientB->waitFor(pred, 5000, [this] {
            servicesA->processPendingEvents();
            servicesB->processPendingEvents();
        });
    }
    // The detail is a keycode for key events and a button number for button events.
    static auto is(int type, int detail) {
        return [type, detail](const XTestClient::Event& e) {
            return e.type == type && e.detail == detail;
        };
    }

  private Q_SLOTS:
    void initTestCase() {
        const QByteArray first = qgetenv("TW_FIRST_DISPLAY");
        QVERIFY(!first.isEmpty());
        // With a single display the injected input would land on the server it was captured from.
        QVERIFY(first != qgetenv("DISPLAY"));
        clientA = std::make_unique<XTestClient>(first);
        clientB = std::make_unique<XTestClient>();
        QVERIFY(clientA->ok() && clientB->ok());
        clientA->showWindow();
        clientB->showWindow();
        servicesA = X11EventServices::open(first);
        servicesB = X11EventServices::open();
        QVERIFY(servicesA && servicesB);
        injector = std::make_unique<InputInjector>(*servicesB, clock);
        capture = std::make_unique<InputCapture>(*servicesA);
        capture->setHotkeys(defaultHotkeys());
        capture->onMessage = [this](const Message& m) {
            ++forwarded;
            injector->handle(m);
        };
        // Xvfb's mouse has no wheel; a wheel click from the core XTest device stands in for
        // one once the program's mark is taken off.
        QVERIFY(servicesA->createTap([this](const InputEvent& e) {
            if (e.type != EventType::scrollWheel)
                return capture->handleEvent(e);
            // The tap gets a const event, so the mark is cleared on a copy; other event types keep
            // theirs.
            InputEvent physical = e;
            physical.setIntegerField(EventField::sourceUserData, 0);
            return capture->handleEvent(physical);
        }));
        QVERIFY(capture->start());

        // The pointer really goes to the place capture is told it is parked at; the drag case
        // expects it there still.
        servicesA->warpPointer({640, 400});
        capture->setParkedLocation({640, 400});
        capture->setRemote(true);
        servicesA->associateMouseAndCursor(false);
        servicesB->warpPointer({300, 200});
        // Starts from the position the second server reports, so the injector and that server
        // agree before the first motion.
        injector->setCursor(*servicesB->pointerLocation());
        servicesA->sync();
    }

    void typedWord_arrivesWithShift() {
        clientB->clear();
        const int shift = 50;
        clientA->physicalKey(shift, true);
        clientA->physicalTap(28); // t
        clientA->physicalKey(shift, false);
        for (int k : {25, 31, 57}) // w i n
            clientA->physicalTap(k);
        QVERIFY(waitB(is(XI_KeyRelease, 57)));
        std::vector<std::pair<int, unsigned>> presses;
        for (const auto& e : clientB->events) {
            // Other modifiers, such as a Num Lock that is on, are masked out of the comparison.
            if (e.type == XI_KeyPress)
                presses.emplace_back(e.detail, e.mods & unsigned(ShiftMask));
        }
        // X reports the modifiers in force before the event: the press of Shift itself carries 0,
        // key 28 carries ShiftMask, and the keys after the release carry 0 again.
        const std::vector<std::pair<int, unsigned>> expected{
            {shift, 0u}, {28, unsigned(ShiftMask)}, {25, 0u}, {31, 0u}, {57, 0u}};
        QCOMPARE(presses, expected);
        // Proving that nothing arrived needs an end point: once the marker is back, the list holds
        // whatever the first server sent the window before it.
        QVERIFY(clientA->marker([this] { servicesA->processPendingEvents(); }));
        for (const auto& e : clientA->events)
            QVERIFY(e.type != XI_KeyPress && e.type != XI_KeyRelease);
    }

    void click_arrivesAtInjectorCursor() {
        clientB->clear();
        clientA->physicalButton(1, true);
        clientA->physicalButton(1, false);
        QVERIFY(waitB(is(XI_ButtonRelease, 1)));
        const auto press =
            std::find_if(clientB->events.begin(), clientB->events.end(), is(XI_ButtonPress, 1));
        QVERIFY(press != clientB->events.end());
        QCOMPARE(press->x, injector->cursor().x);
        QCOMPARE(press->y, injector->cursor().y);
    }

    void drag_movesWithButtonHeld() {
        clientB->clear();
        const Point start = injector->cursor();
        clientA->physicalButton(1, true);
        for (int i = 0; i < 4; ++i)
            clientA->physicalMotion(5, 2);
        clientA->physicalButton(1, false);
        QVERIFY(waitB(is(XI_ButtonRelease, 1)));
        const auto& release = clientB->events.back();
        // Four steps of 5, 2 add up to 20, 8, so a start at 300, 200 must end at 320, 208 or
        // beyond. Only a lower bound is checked, which leaves room for pointer acceleration.
        QVERIFY(release.x >= start.x + 20);
        QVERIFY(release.y >= start.y + 8);
        const bool movedWhileDown = std::any_of(
            clientB->events.begin(), clientB->events.end(), [&](const XTestClient::Event& e) {
                return e.type == XI_Motion && e.x > start.x && e.x < release.x + 1;
            });
        QVERIFY(movedWhileDown);
        QVERIFY(injector->buttonsDown().empty());
        // The driving display's pointer stayed parked.
        QCOMPARE(servicesA->pointerLocation(), std::optional<Point>(Point{640, 400}));
    }

    void scroll_sameDirectionAndAmount() {
        clientB->clear();
        clientA->coreWheel(4);
        clientA->coreWheel(4);
        clientA->coreWheel(7);
        QVERIFY(waitB(is(XI_ButtonRelease, 7)));
        QList<int> got;
        for (const auto& e : clientB->events) {
            // The flag marks button events the server derives from scroll valuators; only buttons
            // sent as such count, and only their presses.
            if (e.type == XI_ButtonPress && !(e.flags & XIPointerEmulated))
                got.append(e.detail);
        }
        QCOMPARE(got, (QList<int>{4, 4, 7}));
    }

    void releaseAll_leavesNothingDownOnSecond() {
        clientA->physicalKey(50, true);
        clientA->physicalKey(38, true);
        clientA->physicalButton(3, true);
        // The button went down last, so by now both keys have been injected as well.
        QVERIFY(waitB(is(XI_ButtonPress, 3)));
        // Keys and button are still held on the first display, so it is this call and no forwarded
        // release that empties the state checked below.
        injector->releaseAll();
        servicesB->sync();
        QVERIFY(clientB->keysDown().none());
        QCOMPARE(clientB->buttonsDown(), 0u);
        clientA->physicalButton(3, false);
        clientA->physicalKey(38, false);
        clientA->physicalKey(50, false);
        clientA->flush();
    }
};

QTEST_GUILESS_MAIN(TestX11RoundTrip)
#include "tst_x11roundtrip.moc"
