#include <QObject>

#include "x11poster.h"

#include "input/modifierkeys.h"
#include "input/postkind.h"
#include "platform/evdev/evdevkeytable.h"
#include "x11connection.h"
#include "x11devices.h"
#include "x11keymap.h"
#include "x11keystate.h"
#include "x11keytable.h"

#include <X11/XKBlib.h>
#include <xcb/xtest.h>

#include "x11xcbxkb.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw {

X11Poster::X11Poster(X11Connection& connection, const X11Devices& devices, X11KeyState& keyState,
                     X11Keymap& keymap)
    : connection_(connection), devices_(devices), keyState_(keyState), keymap_(keymap) {}

X11Poster::~X11Poster() {
    for (std::uint16_t key : held_.releaseAll()) {
        if (const auto xKeycode = X11KeyTable::toXKeycode(key))
            fakeInput(KeyRelease, *xKeycode);
    }
    // Does nothing when start() returned early, because the flag is then still false.
    setPostedRepeatOff(false);
}

// Without an XTest keyboard or a working XKB extension the repeat setting stays as it is. The
// event base is -1 until X11KeyState::start() has set it.
void X11Poster::start() {
    if (devices_.xtestKeyboard < 0 || keyState_.xkbEventBase() < 0)
        return;
    Display* dpy = connection_.display();
    using Desc = std::unique_ptr<XkbDescRec, decltype([](XkbDescPtr d) {
                                     // The last argument makes Xkb free the description itself
                                     // along with its components.
                                     XkbFreeKeyboard(d, XkbAllComponentsMask, True);
                                 })>;
    Desc desc(XkbAllocKeyboard());
    if (!desc)
        return;
    desc->device_spec = static_cast<unsigned short>(devices_.xtestKeyboard);
    // When repeat is already off on this device, nothing is changed, so the destructor will not
    // turn on a setting that was not turned off here.
    if (XkbGetControls(dpy, XkbControlsEnabledMask, desc.get()) != Success || !desc->ctrls ||
        !(desc->ctrls->enabled_ctrls & XkbRepeatKeysMask))
        return;
    // Should this program end without putting the setting back (a crash), the server puts the
    // flag back when the connection goes. (It leaves the device not repeating until the flag
    // is next written, as the next start does.)
    xcb_connection_t* conn = connection_.xcb();
    const auto cookie = xcb_xkb_per_client_flags(
        conn, static_cast<xcb_xkb_device_spec_t>(devices_.xtestKeyboard),
        XCB_XKB_PER_CLIENT_FLAG_AUTO_RESET_CONTROLS, XCB_XKB_PER_CLIENT_FLAG_AUTO_RESET_CONTROLS,
        XCB_XKB_BOOL_CTRL_REPEAT_KEYS, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
        XCB_XKB_BOOL_CTRL_REPEAT_KEYS);
    // Nothing waits for this reply; if it were not discarded, XCB would keep it queued.
    xcb_discard_reply(conn, cookie.sequence);
    // Comes after the auto-reset request, so that the server already knows what to restore when
    // repeat goes off.
    setPostedRepeatOff(true);
}

void X11Poster::setPostedRepeatOff(bool off) {
    if (off == postedRepeatOff_)
        return;
    // The mask names the one control to touch and the last argument gives its new value, so the
    // device's other controls keep theirs.
    XkbChangeEnabledControls(connection_.display(), devices_.xtestKeyboard, XkbRepeatKeysMask,
                             off ? 0 : XkbRepeatKeysMask);
    postedRepeatOff_ = off;
}

// Returns the request's sequence number, which fakeKey() uses to match the server's later lock
// event. XCB_CURRENT_TIME is zero, which XTest takes as no delay.
std::uint32_t X11Poster::fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                                   std::int16_t y) {
    // Through XCB, so that the flush after it is one write and no read.
    return xcb_test_fake_input(connection_.xcb(), type, detail, XCB_CURRENT_TIME, XCB_NONE, x, y, 0)
        .sequence;
}

// The serial exists only once the request is queued, so the lock is marked uncertain afterwards. A
// Caps Lock tap marks it twice, and the release's serial replaces the press's: with 100 and 101, a
// state event numbered 100 does not settle the value, but one numbered 101 does.
void X11Poster::fakeKey(std::uint8_t xKeycode, bool press) {
    const std::uint32_t serial = fakeInput(press ? KeyPress : KeyRelease, xKeycode);
    // The lock may change with this request; what is known is a guess until its event.
    if (X11KeyTable::fromXKeycode(xKeycode) == ModifierKeys::capsLock.keyCode)
        keyState_.lockMayChange(serial);
}

void X11Poster::fakeKeyCode(std::uint16_t keyCode, bool press) {
    if (const auto xKeycode = X11KeyTable::toXKeycode(keyCode))
        fakeKey(*xKeycode, press);
}

// Posts the presses and releases that held_ finds necessary for the flags. Caps Lock is handled
// apart because it is a toggle: one tap flips it, and only when the wanted state differs from the
// locked one. Flags asking for it on while it is off give one press and release; if both agree,
// nothing is sent.
void X11Poster::syncModifiers(std::uint64_t flags, std::optional<std::uint16_t> changedKey,
                              bool syncCaps) {
    for (const HeldModifiers::Change& change : held_.sync(flags, changedKey))
        fakeKeyCode(change.keyCode, change.press);
    // syncCaps is tested first, so callers passing false never reach capsLocked(), which may need
    // a round trip to the server.
    if (syncCaps && bool(flags & EventFlag::capsLock) != keyState_.capsLocked()) {
        fakeKeyCode(ModifierKeys::capsLock.keyCode, true);
        fakeKeyCode(ModifierKeys::capsLock.keyCode, false);
    }
}

void X11Poster::moveTo(Point location) {
    // A NaN or infinity has no meaningful rounding, so no motion is sent for it.
    if (!std::isfinite(location.x) || !std::isfinite(location.y))
        return;
    auto coordinate = [](double v) {
        // The request carries 16-bit coordinates: 40000 becomes 32767 instead of wrapping to a
        // negative position.
        return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    };
    // For motion the detail says whether the coordinates are relative; False makes them absolute.
    fakeInput(MotionNotify, False, coordinate(location.x), coordinate(location.y));
}

bool X11Poster::post(const InputEvent& event, EventServices::PostLocation location) {
    if (!devices_.haveXTest)
        return false;
    const std::optional<PostKind> kind = postKind(event.type);
    const bool posted = kind && postAs(*kind, event, location);
    connection_.flush();
    return posted;
}

bool X11Poster::postAs(PostKind kind, const InputEvent& event,
                       EventServices::PostLocation location) {
    switch (kind) {
    case PostKind::key:
        return postKey(event);
    case PostKind::modifiers: {
        const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
        const bool isCaps = code == ModifierKeys::capsLock.keyCode;
        syncModifiers(event.flags, code, isCaps);
        if (!(event.flags & EventFlag::heldModifierMask) &&
            location == EventServices::PostLocation::session)
            postModifierRelease();
        return true;
    }
    case PostKind::buttonDown:
        return postButton(event, true);
    case PostKind::buttonUp:
        return postButton(event, false);
    case PostKind::motion:
        syncModifiers(event.flags, std::nullopt, false);
        moveTo(event.location);
        return true;
    case PostKind::scroll:
        return postScroll(event);
    case PostKind::media:
        return postSystemDefined(event);
    }
    return false;
}

bool X11Poster::postKey(const InputEvent& event) {
    const auto code = static_cast<std::uint16_t>(event.integerField(EventField::keycode));
    const auto xKeycode = X11KeyTable::toXKeycode(code);
    if (!xKeycode)
        return false;
    const bool down = event.type == EventType::keyDown;
    if (ModifierKeys::find(code)) {
        // A modifier sent as a plain key: press or release that very key.
        fakeKey(*xKeycode, down);
        // Recorded so that later syncs and releaseAll() take this key into account.
        held_.set(code, down);
        return true;
    }
    // The modifiers go first, so that the key is interpreted with them already in place.
    syncModifiers(event.flags, std::nullopt, true);
    fakeKey(*xKeycode, down);
    return true;
}

bool X11Poster::postButton(const InputEvent& event, bool press) {
    const auto xButton = X11KeyTable::toXButton(event.integerField(EventField::buttonNumber));
    // A count of zero or less in xtestButtons sets no limit; otherwise a button beyond the
    // device's count is refused before anything is sent.
    if (!xButton ||
        (devices_.xtestButtons > 0 && static_cast<int>(*xButton) > devices_.xtestButtons))
        return false;
    syncModifiers(event.flags, std::nullopt, false);
    // The pointer moves first so that the press lands at the event's position. If that position is
    // not finite, the button is posted where the pointer already is.
    moveTo(event.location);
    fakeInput(press ? ButtonPress : ButtonRelease, static_cast<std::uint8_t>(*xButton));
    return true;
}

bool X11Poster::postScroll(const InputEvent& event) {
    const bool continuous = event.integerField(EventField::scrollContinuous) == 1;
    const double axis1 = continuous
                             ? event.doubleField(EventField::scrollFixed1)
                             : static_cast<double>(event.integerField(EventField::scrollDelta1));
    const double axis2 = continuous
                             ? event.doubleField(EventField::scrollFixed2)
                             : static_cast<double>(event.integerField(EventField::scrollDelta2));
    const auto clicks = scroll_.add(axis1, axis2);
    // Without clicks to send, the modifiers are left untouched as well.
    if (!clicks)
        return false;
    syncModifiers(event.flags, std::nullopt, false);
    // The sign has already chosen the button, so only the size counts here: an axis1 of -3 gives
    // three press and release pairs of button 5. Zero sends nothing, whichever button was chosen.
    auto click = [this](unsigned button, std::int64_t times) {
        for (std::int64_t i = 0; i < std::abs(times); ++i) {
            fakeInput(ButtonPress, static_cast<std::uint8_t>(button));
            fakeInput(ButtonRelease, static_cast<std::uint8_t>(button));
        }
    };
    // Buttons 4 and 5 are up and down, 6 and 7 left and right.
    click(clicks->axis1 > 0 ? 4u : 5u, clicks->axis1);
    click(clicks->axis2 > 0 ? 6u : 7u, clicks->axis2);
    return true;
}

bool X11Poster::postSystemDefined(const InputEvent& event) {
    const auto media = EvdevKeyTable::mediaKeyToPost(event);
    if (!media)
        return false;
    const auto sym = EvdevKeyTable::mediaKeysym(media->keyType);
    if (!sym)
        return false;
    const auto xKeycode = keymap_.keycodeOf(*sym);
    if (!xKeycode)
        return false;
    fakeKey(*xKeycode, media->down);
    return true;
}

// Works in two passes: first the modifiers held_ has on record, then each left or right modifier
// the server still reports as down.
void X11Poster::postModifierRelease() {
    if (!devices_.haveXTest)
        return;
    for (std::uint16_t key : held_.releaseAll())
        fakeKeyCode(key, false);
    // The server ignores releases of keys its XTest device does not hold, so this cannot
    // release a key someone is physically holding.
    char keymap[32];
    XQueryKeymap(connection_.display(), keymap);
    for (const ModifierKeys::Class& c : ModifierKeys::classes()) {
        for (const ModifierKeys::Key& key : {c.left, c.right}) {
            const auto x = X11KeyTable::toXKeycode(key.keyCode);
            // The keymap has one bit for each key code: code 50 is bit 2 of byte 6.
            if (x && ((keymap[*x / 8] >> (*x % 8)) & 1))
                fakeKey(*x, false);
        }
    }
    // This method is also called from outside post(), so it cannot rely on the flush there.
    connection_.flush();
}

} // namespace tw
