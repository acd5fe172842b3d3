/*
 * Runs the input capture against a live X server and checks both what it reports and what still
 * reaches an ordinary window. A second X connection plays the physical keyboard and mouse and owns
 * that window, while the services under test listen on their own connection. Events pass through a
 * tap that stores them and then asks the capture for a decision; hotkeys and messages come back
 * through callbacks into vectors. One set of objects serves the whole run, so the tests depend on
 * settling and clearing before they start and on a return to local mode after they end. A separate
 * recorder watches grab requests at the server, to prove which ones were not made.
 */
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include "input/inputcapture.h"
#include "platform/x11/x11eventservices.h"
#include "xtestclient.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using namespace tw;
using test::XTestClient;

namespace {

// X keycodes sit 8 above the Linux evdev codes: A is 30 there and 38 here. Events and messages
// number keys differently, so a tap of xA is expected as key 0 and xLeftShift as 0x38.
constexpr int xA = 38;
constexpr int xEscape = 9;
constexpr int xRight = 114;
constexpr int xLeftControl = 37;
constexpr int xLeftAlt = 64;
constexpr int xLeftSuper = 133;
constexpr int xLeftShift = 50;

// Keeps arrival order and copies the matches, so a result stays valid when the source vector grows
// or is cleared. The retrying checks call it again on each poll to pick up new messages.
template <typename T> std::vector<T> messagesOf(const std::vector<Message>& all) {
    std::vector<T> out;
    for (const Message& m : all) {
        if (const T* t = std::get_if<T>(&m))
            out.push_back(*t);
    }
    return out;
}

} // namespace

// The passive grab requests of every client, as the server records them (RECORD extension).
class GrabRequestRecorder {
  public:
    // Recording takes over the connection it is enabled on, so data_ carries only the recorded
    // stream and control_ issues the other requests. An early return leaves ok_ false and context_
    // 0, which the destructor copes with.
    GrabRequestRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
        int event = 0;
        int error = 0;
        if (!control_ || !data_ ||
            !XQueryExtension(control_, "XInputExtension", &xiOpcode_, &event, &error))
            return;
        XRecordRange* range = XRecordAllocRange();
        // The server assigns the extension's major opcode at run time, hence the query above. Both
        // ranges are inclusive: one major opcode, and the minor opcodes from passive grab to
        // passive ungrab.
        range->ext_requests.ext_major = {static_cast<unsigned char>(xiOpcode_),
                                         static_cast<unsigned char>(xiOpcode_)};
        range->ext_requests.ext_minor = {X_XIPassiveGrabDevice, X_XIPassiveUngrabDevice};
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        // The server keeps no order between connections, so the context must exist there before
        // data_ names it in the enable call.
        XSync(control_, False);
        // The async form returns at once, and got() then runs from XRecordProcessReplies. The
        // callback holds this object's address, so the recorder must not move while recording is
        // on.
        ok_ = context_ && XRecordEnableContextAsync(data_, context_, &GrabRequestRecorder::got,
                                                    reinterpret_cast<XPointer>(this));
    }
    // Recording is stopped through control_, because data_ is busy with the recorded stream; both
    // connections must still be open at that point.
    ~GrabRequestRecorder() {
        if (context_) {
            XRecordDisableContext(control_, context_);
            XRecordFreeContext(control_, context_);
            XSync(control_, False);
        }
        if (data_)
            XCloseDisplay(data_);
        if (control_)
            XCloseDisplay(control_);
    }
    bool ok() const { return ok_; }
    // Waits until every request made before this call has been recorded: the recorder's own
    // ungrab of a key no one uses comes after them.
    bool settle() {
        // Removing a grab that does not exist changes nothing, but the request is still recorded
        // because the context covers all clients, this one included. Requests still waiting in
        // another connection's output buffer are not covered by the marker.
        XIGrabModifiers none[1] = {{0, 0}};
        XIUngrabKeycode(control_, 3, markerKey, DefaultRootWindow(control_), 1, none);
        XSync(control_, False);
        QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired()) {
            XRecordProcessReplies(data_);
            // Old markers stay in the list, so a second call has to see a second one: with
            // markersSeen_ at 1, it waits until the count reaches 2.
            if (count(X_XIPassiveUngrabDevice, markerKey) > markersSeen_) {
                ++markersSeen_;
                return true;
            }
            // Sleeps until recorded data arrives, for at most 10 ms, so the loop neither spins nor
            // misses its 3 second deadline by much.
            pollfd fd{ConnectionNumber(data_), POLLIN, 0};
            poll(&fd, 1, 10);
        }
        return false;
    }
    // Counts requests and not modifier combinations: one grab request that lists several modifiers
    // adds one. The total runs from the recorder's construction.
    int count(int minor, int xKeycode) const {
        return static_cast<int>(
            std::count(requests_.begin(), requests_.end(), std::pair<int, int>{minor, xKeycode}));
    }

  private:
    static constexpr int markerKey = 255;
    static void got(XPointer self, XRecordInterceptData* data) {
        auto* recorder = reinterpret_cast<GrabRequestRecorder*>(self);
        // data_len counts 4-byte units, so it is multiplied by 4 to compare with byte sizes.
        // Categories other than client requests, such as the start-of-data notice, carry nothing
        // to record.
        if (data->category == XRecordFromClient && data->data_len * 4 >= 12) {
            const unsigned char* request = data->data;
            std::uint32_t detail = 0;
            if (request[1] == X_XIPassiveGrabDevice &&
                data->data_len * 4 >= sizeof(xXIPassiveGrabDeviceReq)) {
                // The bytes are copied into a struct because the recorded buffer promises no
                // alignment for it. A request too short for its struct is still listed, with
                // detail 0.
                xXIPassiveGrabDeviceReq r;
                std::memcpy(&r, request, sizeof r);
                detail = r.detail;
            } else if (request[1] == X_XIPassiveUngrabDevice &&
                       data->data_len * 4 >= sizeof(xXIPassiveUngrabDeviceReq)) {
                xXIPassiveUngrabDeviceReq r;
                std::memcpy(&r, request, sizeof r);
                detail = r.detail;
            }
            recorder->requests_.emplace_back(request[1], static_cast<int>(detail));
        }
        // The callback owns the data and must free it on every call, including those that were not
        // recorded.
        XRecordFreeData(data);
    }

    Display* control_;
    Display* data_;
    int xiOpcode_ = 0;
    XRecordContext context_ = 0;
    bool ok_ = false;
    int markersSeen_ = 0;
    // Pairs of minor opcode and keycode, in the order the server recorded them.
    std::vector<std::pair<int, int>> requests_;
};

class TestX11Capture : public QObject {
    Q_OBJECT
    std::unique_ptr<XTestClient> client;
    // Members are destroyed in reverse order, so the capture goes before the services it was built
    // on, and the services before the client.
    std::unique_ptr<X11EventServices> services;
    std::unique_ptr<InputCapture> capture;
    // Events as the tap received them, before the capture decided on them; a wheel event is stored
    // here with its original mark.
    std::vector<InputEvent> seen;
    std::vector<HotkeyKind> hotkeys;
    std::vector<Message> messages;
    bool wheelIsPhysical = true;

    // Reads what has arrived and then searches everything since the last clear. It proves presence
    // only, not count or order; a negative answer means something only after settle().
    bool windowGot(int type, int detail) {
        client->pump();
        return std::any_of(
            client->events.begin(), client->events.end(),
            [&](const XTestClient::Event& e) { return e.type == type && e.detail == detail; });
    }
    // Everything the window was sent before now has been read.
    bool settle() {
        services->sync();
        client->flush();
        if (!client->marker([this] { services->processPendingEvents(); }))
            return false;
        // The window may see the marker before the services read what came before it.
        services->sync();
        services->processPendingEvents();
        return true;
    }
    // Presses or releases three keys, giving three modifier changes per call. A test that presses
    // them must release them too, or cleanup() finds keys still down.
    void pressShortcutModifiers(bool press) {
        for (int k : {xLeftControl, xLeftAlt, xLeftSuper})
            client->physicalKey(k, press);
    }

  private Q_SLOTS:
    // When a check fails here, Qt Test runs none of the test functions, so they can rely on these
    // objects. Callbacks and hotkeys are in place before start(), so nothing is reported to an
    // empty handler.
    void initTestCase() {
        client = std::make_unique<XTestClient>();
        QVERIFY(client->ok());
        client->showWindow();
        services = X11EventServices::open();
        QVERIFY(services);
        capture = std::make_unique<InputCapture>(*services);
        capture->setHotkeys(defaultHotkeys());
        capture->onHotkey = [this](HotkeyKind k) { hotkeys.push_back(k); };
        capture->onMessage = [this](const Message& m) { messages.push_back(m); };
        // The test sees what the rules see, then lets the capture decide. Xvfb's mouse has no
        // wheel, and a wheel click from the core XTest device counts as this program's own, so
        // the mark is taken off wheel events to stand in for a physical wheel.
        QVERIFY(services->createTap([this](const InputEvent& e) {
            seen.push_back(e);
            if (e.type == EventType::scrollWheel && wheelIsPhysical) {
                InputEvent physical = e;
                physical.setIntegerField(EventField::sourceUserData, 0);
                return capture->handleEvent(physical);
            }
            return capture->handleEvent(e);
        }));
        QVERIFY(capture->start());
        // The later tests assume that all default shortcuts are held; another program on the same
        // display that holds one would show up here.
        QVERIFY(capture->refusedHotkeys().empty());
    }

    // Settling comes before clearing, so that late events from the previous test are read and
    // thrown away and do not appear in this one.
    void init() {
        QVERIFY(settle());
        client->clear();
        seen.clear();
        hotkeys.clear();
        messages.clear();
    }

    void cleanup() {
        capture->setRemote(false);
        // The recording callbacks refer to a vector local to their test. Dropping them here keeps
        // a test that failed early from leaving a callback to a dead object.
        capture->clearOnRecord();
        services->associateMouseAndCursor(true);
        QVERIFY(settle());
        client->flush();
        // A key left down would change the modifiers, and so the meaning, of the next test's
        // input.
        QVERIFY(client->keysDown().none());
    }

    void local_typing_reachesWindowUntouched() {
        client->physicalTap(xA);
        // The release is the last event of the tap, so once it has arrived the press must be there
        // too and can be checked without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(windowGot(XI_KeyRelease, xA), 3000);
        QVERIFY(windowGot(XI_KeyPress, xA));
        // In local mode a key that is no shortcut does not even reach the tap.
        QVERIFY(seen.empty());
        QVERIFY(messages.empty());
    }

    void local_shortcut_firesOnceAndSwallowedWithKeyUp() {
        pressShortcutModifiers(true);
        client->physicalTap(xRight);
        pressShortcutModifiers(false);
        QTRY_COMPARE_WITH_TIMEOUT(hotkeys.size(), size_t(1), 3000);
        QCOMPARE(hotkeys.front(), HotkeyKind::otherMac);
        QVERIFY(settle());
        QVERIFY(!windowGot(XI_KeyPress, xRight));
        QVERIFY(!windowGot(XI_KeyRelease, xRight));
        // Only the shortcut's own key is swallowed; the window still sees the modifiers go down.
        QVERIFY(windowGot(XI_KeyPress, xLeftSuper));
        // The key-down carried the device-independent and side bits of the held modifiers.
        QVERIFY(!seen.empty());
        // The expected value is 0x1C0129: 0x1C0000 for the three modifiers, 0x29 for their sides,
        // and 0x100, which a key typed with no modifier also carries in the remote test. The mask
        // drops the bits above the low 21.
        QCOMPARE(seen.front().flags & 0x1FFFFF, quint64(0x1C0000 | 0x1 | 0x20 | 0x8 | 0x100));
        QVERIFY(messages.empty());
    }

    void local_shortcutWhilePostedModifiersHeld_fires() {
        InputEvent held = InputEvent::keyboard(0x37, true);
        held.type = EventType::flagsChanged;
        held.flags = 0x1C0000 | 0x1 | 0x20 | 0x8 | 0x100;
        QVERIFY(services->post(held, EventServices::PostLocation::hid));
        // A failed check returns from the test at once, so a guard does the release; otherwise the
        // posted modifiers would stay down for the tests that follow.
        auto release = qScopeGuard([this] { services->postModifierRelease(); });
        // The server takes the posted modifiers before the key from the other connection.
        services->sync();
        client->physicalTap(xRight);
        QTRY_COMPARE_WITH_TIMEOUT(hotkeys.size(), size_t(1), 3000);
        QCOMPARE(hotkeys.front(), HotkeyKind::otherMac);
        QVERIFY(!seen.empty());
        // The modifiers came from this program but the arrow did not, so the event counts as
        // physical and may fire the shortcut.
        QVERIFY(!seen.front().isInjected());
        QCOMPARE(seen.front().flags & 0x1FFFFF, held.flags);
    }

    // Modifiers must match exactly: the shortcut's three plus Shift is another combination, which
    // goes to the window.
    void local_shortcutWithShiftAdded_reachesWindow() {
        client->physicalKey(xLeftShift, true);
        pressShortcutModifiers(true);
        client->physicalTap(xRight);
        pressShortcutModifiers(false);
        client->physicalKey(xLeftShift, false);
        QTRY_VERIFY_WITH_TIMEOUT(windowGot(XI_KeyRelease, xRight), 3000);
        QVERIFY(windowGot(XI_KeyPress, xRight));
        QVERIFY(hotkeys.empty());
    }

    void local_shortcutHeldDown_firesOnce() {
        Display* d = client->display();
        // Repeats start after 40 ms and follow every 20 ms, so the three that the test waits for
        // take roughly 80 ms.
        XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 40, 20);
        client->flush();
        pressShortcutModifiers(true);
        client->physicalKey(xRight, true);
        auto repeated = [this] {
            return std::count_if(seen.begin(), seen.end(), [](const InputEvent& e) {
                       return e.type == EventType::keyDown &&
                              e.integerField(EventField::autorepeat);
                   }) >= 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(repeated(), 3000);
        client->physicalKey(xRight, false);
        pressShortcutModifiers(false);
        // The server is shared with later tests, so slow repeat is set again before the checks
        // below, where a failure would end the test.
        XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 660, 40);
        QVERIFY(settle());
        // Gives work queued on the event loop a chance to run, so a late second hotkey would be
        // counted.
        QTest::qWait(0);
        QCOMPARE(hotkeys.size(), size_t(1));
        QVERIFY(!windowGot(XI_KeyPress, xRight));
        QVERIFY(!windowGot(XI_KeyRelease, xRight));
    }

    // Plain A and Shift+A do not qualify as shortcuts, so recording goes on until Alt+A. All three
    // presses are kept from the window, not just the accepted one.
    void recording_nextCombination_recordedAndSwallowed() {
        std::vector<std::optional<Hotkey>> results;
        capture->setOnRecord([&](std::optional<Hotkey> h) { results.push_back(h); });
        client->physicalTap(xA);
        client->physicalKey(xLeftShift, true);
        client->physicalTap(xA);
        client->physicalKey(xLeftShift, false);
        client->physicalKey(xLeftAlt, true);
        client->physicalTap(xA);
        client->physicalKey(xLeftAlt, false);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), size_t(1), 3000);
        // Key 0 is A and 0x80000 is Alt; the recorded flags leave out the side bits that events
        // carry.
        QCOMPARE(results.front(), std::optional<Hotkey>(Hotkey{0, 0x80000}));
        QVERIFY(!capture->isRecording());
        QVERIFY(settle());
        QVERIFY(!windowGot(XI_KeyPress, xA));
    }

    void recording_escapeAlone_cancels() {
        std::vector<std::optional<Hotkey>> results;
        capture->setOnRecord([&](std::optional<Hotkey> h) { results.push_back(h); });
        client->physicalTap(xEscape);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), size_t(1), 3000);
        // Cancelling still calls the callback, with an empty optional, so the caller learns that
        // recording has ended.
        QCOMPARE(results.front(), std::optional<Hotkey>());
        QVERIFY(settle());
        QVERIFY(!windowGot(XI_KeyPress, xEscape));
        // Typing reaches the window again once recording is over.
        client->physicalTap(xA);
        QTRY_VERIFY_WITH_TIMEOUT(windowGot(XI_KeyPress, xA), 3000);
    }

    void remote_everyInput_messagesAndNothingReachesWindow() {
        services->warpPointer({600, 400});
        capture->setParkedLocation({600, 400});
        capture->setRemote(true);
        services->associateMouseAndCursor(false);
        // Without the keyboard and pointer grabs the window would go on receiving input, so the
        // rest of the test would mean little.
        QVERIFY(!services->remoteGrabRefused());

        client->physicalTap(xA);
        client->physicalKey(xLeftShift, true);
        client->physicalKey(xLeftShift, false);
        client->physicalButton(1, true);
        client->physicalButton(1, false);
        client->physicalMotion(3, 2);
        client->coreWheel(5);
        client->coreWheel(6);
        // The second wheel click is the last input sent, so once its message is there the earlier
        // ones have arrived as well.
        QTRY_COMPARE_WITH_TIMEOUT(messagesOf<msg::Scroll>(messages).size(), size_t(2), 3000);

        QCOMPARE(messagesOf<msg::Key>(messages),
                 (std::vector<msg::Key>{{0, true, 0x100, false}, {0, false, 0x100, false}}));
        // Shift down gives 0x20102, which is 0x20000 for Shift, 0x2 for its side and the 0x100
        // seen on plain keys. Shift up returns to 0x100.
        QCOMPARE(messagesOf<msg::Flags>(messages),
                 (std::vector<msg::Flags>{{0x38, 0x20102}, {0x38, 0x100}}));
        const auto buttons = messagesOf<msg::MouseButton>(messages);
        // The size check returns on a mismatch, which keeps the indexing below within range. X
        // button 1 is reported as button 0.
        QCOMPARE(buttons.size(), size_t(2));
        QCOMPARE(buttons[0].button, 0);
        QVERIFY(buttons[0].down);
        QCOMPARE(buttons[0].clicks, 1);
        QVERIFY(!buttons[1].down);
        const auto moves = messagesOf<msg::MouseMove>(messages);
        QCOMPARE(moves.size(), size_t(1));
        // Only the direction is checked, since the server's acceleration may change the amount;
        // remote_motion_deltasAsThePointerMoved compares the amounts.
        QVERIFY(moves[0].dx > 0 && moves[0].dy > 0);
        const auto scrolls = messagesOf<msg::Scroll>(messages);
        // X button 5 is one notch down, hence -1 on the first axis; button 6 is one notch left,
        // hence 1 on the second.
        QCOMPARE(scrolls[0].data.delta1, -1);
        QCOMPARE(scrolls[0].data.point1, -10);
        QCOMPARE(scrolls[0].data.fixed1, -1.0);
        QCOMPARE(scrolls[1].data.delta2, 1);
        QCOMPARE(scrolls[1].data.continuous, 0);

        QVERIFY(settle());
        // Motion is let through because the warp at the start, made before the grab, can itself
        // send some to the window.
        for (const auto& e : client->events)
            QVERIFY2(e.type == test::markerEventType || e.type == XI_Motion,
                     qPrintable(QString::number(e.type)));
        QCOMPARE(services->pointerLocation(), std::optional<Point>(Point{600, 400}));
    }

    void remote_mediaKeys_systemDefinedMessages_data() {
        QTest::addColumn<unsigned long>("keysym");
        QTest::addColumn<int>("keyType");
        QTest::newRow("volume up") << static_cast<unsigned long>(XF86XK_AudioRaiseVolume) << 0;
        QTest::newRow("mute") << static_cast<unsigned long>(XF86XK_AudioMute) << 7;
        QTest::newRow("previous") << static_cast<unsigned long>(XF86XK_AudioPrev) << 18;
        QTest::newRow("brightness down")
            << static_cast<unsigned long>(XF86XK_MonBrightnessDown) << 3;
    }
    void remote_mediaKeys_systemDefinedMessages() {
        QFETCH(unsigned long, keysym);
        QFETCH(int, keyType);
        const int xKeycode = XKeysymToKeycode(client->display(), keysym);
        // Zero means that the server's keymap has no key for this keysym, so there would be
        // nothing to press.
        QVERIFY(xKeycode != 0);
        capture->setRemote(true);
        client->physicalTap(xKeycode);
        QTRY_COMPARE_WITH_TIMEOUT(messagesOf<msg::SystemDefined>(messages).size(), size_t(2), 3000);
        const auto media = messagesOf<msg::SystemDefined>(messages);
        // The key type goes in the upper 16 bits and the state below it: mute, type 7, gives
        // 0x70A00 for down and 0x70B00 for up.
        QCOMPARE(media[0], (msg::SystemDefined{8, (keyType << 16) | 0x0A00, -1}));
        QCOMPARE(media[1], (msg::SystemDefined{8, (keyType << 16) | 0x0B00, -1}));
        QVERIFY(messagesOf<msg::Key>(messages).empty());
    }

    void remote_shortcut_reportedNotForwarded() {
        capture->setRemote(true);
        pressShortcutModifiers(true);
        client->physicalTap(xEscape);
        pressShortcutModifiers(false);
        QTRY_COMPARE_WITH_TIMEOUT(hotkeys.size(), size_t(1), 3000);
        QCOMPARE(hotkeys.front(), HotkeyKind::separate);
        QVERIFY(settle());
        QVERIFY(messagesOf<msg::Key>(messages).empty());
        // Three modifiers pressed and released make six changes, all forwarded; only the
        // shortcut's own key is held back.
        QCOMPARE(messagesOf<msg::Flags>(messages).size(), size_t(6));
    }

    void remote_ownPostedEvents_passUnforwarded() {
        capture->setRemote(true);
        QVERIFY(services->post(InputEvent::keyboard(0, true), EventServices::PostLocation::hid));
        QVERIFY(services->post(InputEvent::keyboard(0, false), EventServices::PostLocation::hid));
        QVERIFY(services->post(InputEvent::mouse(EventType::mouseMoved, {10, 10}, 0),
                               EventServices::PostLocation::hid));
        // The loop below would also pass on an empty list, so the test first waits for events to
        // arrive.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 2, 3000);
        QVERIFY(settle());
        for (const InputEvent& e : seen)
            QVERIFY(e.isInjected());
        QVERIFY(messages.empty());
    }

    // The posted key matches a shortcut the services hold, yet as the program's own event it must
    // go on to the window and fire nothing. Key 124 arrives there as xRight.
    void local_ownPostedShortcut_replayedToWindow() {
        const std::uint64_t flags = 0x1C0000;
        QVERIFY(services->post(
            [&] {
                InputEvent e = InputEvent::keyboard(124, true);
                e.flags = flags;
                return e;
            }(),
            EventServices::PostLocation::hid));
        QVERIFY(services->post(InputEvent::keyboard(124, false), EventServices::PostLocation::hid));
        QTRY_VERIFY_WITH_TIMEOUT(windowGot(XI_KeyRelease, xRight), 3000);
        QVERIFY(windowGot(XI_KeyPress, xRight));
        QTest::qWait(0);
        QVERIFY(hotkeys.empty());
    }

    // The same motion is made twice from the same spot: first in local mode to measure how far the
    // pointer really goes, then in remote mode to compare the message with that distance.
    void remote_motion_deltasAsThePointerMoved() {
        // Moves far enough for the server's acceleration to apply.
        services->warpPointer({300, 300});
        QVERIFY(settle());
        client->physicalMotion(12, -9);
        QTRY_VERIFY_WITH_TIMEOUT(
            services->pointerLocation() != std::optional<Point>(Point{300, 300}), 3000);
        const Point moved = *services->pointerLocation();
        const double ex = moved.x - 300;
        const double ey = moved.y - 300;

        services->warpPointer({300, 300});
        capture->setParkedLocation({300, 300});
        capture->setRemote(true);
        QVERIFY(settle());
        client->physicalMotion(12, -9);
        QTRY_COMPARE_WITH_TIMEOUT(messagesOf<msg::MouseMove>(messages).size(), size_t(1), 3000);
        const auto m = messagesOf<msg::MouseMove>(messages).front();
        // Rounded because a message may carry a fraction of a pixel that the measured pointer
        // position does not show.
        QCOMPARE(std::round(m.dx), ex);
        QCOMPARE(std::round(m.dy), ey);
    }

    void remote_detached_pointerHeldAndEveryMotionForwarded() {
        services->warpPointer({400, 300});
        capture->setParkedLocation({400, 300});
        capture->setRemote(true);
        services->associateMouseAndCursor(false);
        QVERIFY(settle());
        // One pixel is within the capture's own tolerance: only the services hold it back.
        for (size_t i = 1; i <= 3; ++i) {
            client->physicalMotion(1, 0);
            QTRY_COMPARE_WITH_TIMEOUT(messagesOf<msg::MouseMove>(messages).size(), i, 3000);
            QCOMPARE(messagesOf<msg::MouseMove>(messages).back().dx, 1.0);
            QVERIFY(settle());
            QCOMPARE(services->pointerLocation(), std::optional<Point>(Point{400, 300}));
        }
    }

    // Offsets are added to x = 200. The wobble row presses at 400 and 402 and counts as a double
    // click; the moved row presses at 300 and 330 and starts again at 1.
    void remote_repeatedPress_clickCount_data() {
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QList<qint64>>("clicks");
        // Each row starts far from the last press of the row before.
        QTest::newRow("triple") << QList<int>{0, 0, 0} << QList<qint64>{1, 2, 3};
        QTest::newRow("moved between") << QList<int>{100, 130} << QList<qint64>{1, 1};
        QTest::newRow("small wobble") << QList<int>{200, 202} << QList<qint64>{1, 2};
    }
    void remote_repeatedPress_clickCount() {
        QFETCH(QList<int>, offsets);
        QFETCH(QList<qint64>, clicks);
        capture->setRemote(true);
        // The pointer is not held here, so a wobble moves it.
        capture->setParkedLocation({-100, -100});
        for (int offset : offsets) {
            services->warpPointer({200.0 + offset, 200});
            // Warp and click travel on different connections, so the server must have taken the
            // warp before the click is sent.
            services->sync();
            client->physicalButton(1, true);
            client->physicalButton(1, false);
            client->flush();
        }
        const qsizetype presses = offsets.size();
        // Releases are messages of the same type, so they are filtered out before counting.
        auto downs = [this] {
            std::vector<msg::MouseButton> d;
            for (const auto& b : messagesOf<msg::MouseButton>(messages))
                if (b.down)
                    d.push_back(b);
            return d;
        };
        QTRY_COMPARE_WITH_TIMEOUT(qsizetype(downs().size()), presses, 3000);
        QList<qint64> got;
        for (const auto& b : downs())
            got.append(b.clicks);
        QCOMPARE(got, clicks);
        // Click state moves on after a pause longer than the interval.
        QTest::qWait(450);
        client->physicalButton(1, true);
        client->physicalButton(1, false);
        QTRY_COMPARE_WITH_TIMEOUT(qsizetype(downs().size()), presses + 1, 3000);
        // The pointer has not moved since the last press, so only the pause resets the count: the
        // triple row gives 1 here, not 4.
        QCOMPARE(downs().back().clicks, 1);
    }

    void shortcutHeldByAnotherProgram_refusedThenRetried() {
        Display* d = client->display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{3, sizeof bits, bits};
        XIGrabModifiers mods[1] = {{ControlMask | Mod1Mask | Mod4Mask, 0}};
        const int xLeft = 113;
        // The services' own grabs must go first, or the other client could not take the key.
        capture->setHotkeys({});
        // The call returns the number of modifier combinations that failed, so 0 means the grab
        // was made. Device 3 is the master keyboard.
        QCOMPARE(XIGrabKeycode(d, 3, xLeft, DefaultRootWindow(d), XIGrabModeAsync, XIGrabModeAsync,
                               False, &mask, 1, mods),
                 0);
        client->flush();
        int changes = 0;
        capture->onRefusedHotkeysChanged = [&] { ++changes; };
        capture->setHotkeys(defaultHotkeys());
        // One refusal does not stop the rest: only the shortcut on the taken key is listed.
        QCOMPARE(capture->refusedHotkeys(), (std::vector<HotkeyKind>{HotkeyKind::thisMac}));
        QCOMPARE(changes, 1);
        XIUngrabKeycode(d, 3, xLeft, DefaultRootWindow(d), 1, mods);
        // An ungrab has no reply and would wait in Xlib's buffer, while the retry goes out on
        // another connection and would be refused again.
        client->flush();
        capture->retryRefusedHotkeys();
        QVERIFY(capture->refusedHotkeys().empty());
        QCOMPARE(changes, 2);
        // The callback refers to the local counter, so it is emptied before that goes out of
        // scope.
        capture->onRefusedHotkeysChanged = {};
    }

    // While one shortcut is refused, retrying takes that one again and leaves the others
    // alone: they are never let go in between, when their keys would reach the focused window.
    void retryRefusedShortcut_othersNeverReleased() {
        Display* d = client->display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{3, sizeof bits, bits};
        XIGrabModifiers mods[1] = {{ControlMask | Mod1Mask | Mod4Mask, 0}};
        const int xLeft = 113;
        capture->setHotkeys({});
        QCOMPARE(XIGrabKeycode(d, 3, xLeft, DefaultRootWindow(d), XIGrabModeAsync, XIGrabModeAsync,
                               False, &mask, 1, mods),
                 0);
        client->flush();
        capture->setHotkeys(defaultHotkeys());
        QCOMPARE(capture->refusedHotkeys(), (std::vector<HotkeyKind>{HotkeyKind::thisMac}));

        // Created after the hotkeys are set, so the first round of grabs is not in the counts.
        GrabRequestRecorder recorder;
        QVERIFY(recorder.ok());
        const int retries = 3;
        for (int i = 0; i < retries; ++i)
            capture->retryRefusedHotkeys();
        QVERIFY(recorder.settle());
        // Each retry costs one grab request for the refused key, so three retries give exactly
        // three.
        QCOMPARE(recorder.count(X_XIPassiveGrabDevice, xLeft), retries);
        for (int key : {xRight, xEscape}) {
            QCOMPARE(recorder.count(X_XIPassiveUngrabDevice, key), 0);
            QCOMPARE(recorder.count(X_XIPassiveGrabDevice, key), 0);
        }
        QCOMPARE(capture->refusedHotkeys(), (std::vector<HotkeyKind>{HotkeyKind::thisMac}));

        XIUngrabKeycode(d, 3, xLeft, DefaultRootWindow(d), 1, mods);
        client->flush();
        capture->retryRefusedHotkeys();
        QVERIFY(capture->refusedHotkeys().empty());
        // The shortcut held now, another program cannot take it.
        QVERIFY(XIGrabKeycode(d, 3, xLeft, DefaultRootWindow(d), XIGrabModeAsync, XIGrabModeAsync,
                              False, &mask, 1, mods) > 0);
    }

    void secureInput_anotherClientHoldsKeyboard_reported() {
        QVERIFY(!services->secureInputEnabled());
        Display* d = client->display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{3, sizeof bits, bits};
        QCOMPARE(XIGrabDevice(d, 3, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                              XIGrabModeAsync, False, &mask),
                 GrabSuccess);
        client->flush();
        QVERIFY(services->secureInputEnabled());
        capture->setRemote(true);
        QVERIFY(services->remoteGrabRefused());
        XIUngrabDevice(d, 3, CurrentTime);
        client->flush();
        // This call must come before the next check: asking about secure input also tries the
        // refused remote grab again.
        QVERIFY(!services->secureInputEnabled());
        QVERIFY(!services->remoteGrabRefused());
    }

    // The pointer held by another program leaves remote mode half made, as the keyboard does.
    void setRemote_anotherClientHoldsPointer_grabRefused() {
        capture->setRemote(false);
        Display* d = client->display();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        // Device 2 is the master pointer; the keyboard stays free, so only half of the remote grab
        // can fail.
        XIEventMask mask{2, sizeof bits, bits};
        QCOMPARE(XIGrabDevice(d, 2, DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                              XIGrabModeAsync, False, &mask),
                 GrabSuccess);
        client->flush();
        capture->setRemote(true);
        QVERIFY(services->remoteGrabRefused());
        // Reported while remote mode lasts, as the check of secure entry asks again.
        QVERIFY(services->secureInputEnabled());
        XIUngrabDevice(d, 2, CurrentTime);
        client->flush();
        QVERIFY(!services->secureInputEnabled());
        QVERIFY(!services->remoteGrabRefused());
        capture->setRemote(false);
    }
};

// The window belongs to the X client and not to Qt, so an application object without a GUI is
// enough. The moc output is included because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestX11Capture)
#include "tst_x11capture.moc"
