#include <QObject>

#include "x11eventreader.h"

#include "input/heldmodifiers.h"
#include "input/modifierkeys.h"
#include "platform/evdev/evdevkeytable.h"
#include "x11connection.h"
#include "x11devices.h"
#include "x11grabs.h"
#include "x11keymap.h"
#include "x11keystate.h"
#include "x11keytable.h"
#include "x11pointer.h"

#include <xcb/xinput.h>

#include <cmath>

namespace tw {

namespace {

// The low 16 bits are the fraction: 98304 gives 1.5.
double fromFp1616(xcb_input_fp1616_t v) {
    return v / 65536.0;
}

// The fraction is unsigned and always adds, also to a negative whole part: integral -1 with frac
// 2147483648 gives -0.5.
double fromFp3232(const xcb_input_fp3232_t& v) {
    return v.integral + v.frac / 4294967296.0;
}

// The valuators set in the mask, each with the next of its values.
void readValuators(const std::uint32_t* mask, int maskWords, const xcb_input_fp3232_t* values,
                   X11EventReader::Valuators& out) {
    int value = 0;
    for (int bit = 0; bit < maskWords * 32 && out.count < out.capacity; ++bit) {
        if (mask[bit / 32] & (1u << (bit % 32)))
            out.items[static_cast<std::size_t>(out.count++)] = {bit, fromFp3232(values[value++])};
    }
}

// XCB sizes an event from the lengths it holds; a shorter event is malformed. XCB keeps its
// sequence number after the first 32 bytes.
bool fits(const xcb_ge_generic_event_t* event, std::size_t needed) {
    // The length field counts units of four bytes after the first 32: a length of 10 allows 32 + 4
    // + 40 = 76 bytes.
    return needed <= 32 + sizeof event->full_sequence + std::size_t{event->length} * 4;
}

using TapDecision = EventServices::TapDecision;

} // namespace

X11EventReader::X11EventReader(X11Connection& connection, const X11Devices& devices,
                               X11KeyState& keyState, X11Keymap& keymap, X11Grabs& grabs,
                               X11Pointer& pointerState, const HeldModifiers& held, Options options)
    : connection_(connection), devices_(devices), keyState_(keyState), keymap_(keymap),
      grabs_(grabs), pointer_(pointerState), held_(held), options_(options) {}

void X11EventReader::handleXiEvent(const xcb_ge_generic_event_t* event) {
    if (!fits(event, 32))
        return;
    XiEvent ev;
    ev.evtype = event->event_type;
    switch (ev.evtype) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE:
    case XCB_INPUT_RAW_MOTION: {
        // Raw key events share the layout of raw button events.
        static_assert(sizeof(xcb_input_raw_key_press_event_t) ==
                      sizeof(xcb_input_raw_button_press_event_t));
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
        // The order matters: the sizeof call reads lengths from the fixed part, which must itself
        // be known to fit first.
        if (!fits(event, sizeof *raw) ||
            !fits(event, std::size_t(xcb_input_raw_button_press_sizeof(raw))))
            return;
        ev.deviceId = raw->deviceid;
        ev.sourceId = raw->sourceid;
        ev.detail = static_cast<int>(raw->detail);
        ev.time = raw->time;
        ev.flags = raw->flags;
        // The processed values, after the server's pointer acceleration.
        readValuators(xcb_input_raw_button_press_valuator_mask(raw), raw->valuators_len,
                      xcb_input_raw_button_press_axisvalues(raw), ev.valuators);
        break;
    }
    case XCB_INPUT_KEY_PRESS:
    case XCB_INPUT_KEY_RELEASE:
    case XCB_INPUT_BUTTON_PRESS:
    case XCB_INPUT_BUTTON_RELEASE:
    case XCB_INPUT_MOTION: {
        // Key events share the layout of button events.
        static_assert(sizeof(xcb_input_key_press_event_t) ==
                      sizeof(xcb_input_button_press_event_t));
        const auto* dev = reinterpret_cast<const xcb_input_button_press_event_t*>(event);
        if (!fits(event, sizeof *dev) ||
            !fits(event, std::size_t(xcb_input_button_press_sizeof(dev))))
            return;
        ev.deviceId = dev->deviceid;
        ev.sourceId = dev->sourceid;
        ev.detail = static_cast<int>(dev->detail);
        ev.time = dev->time;
        ev.rootX = fromFp1616(dev->root_x);
        ev.rootY = fromFp1616(dev->root_y);
        ev.flags = dev->flags;
        // Raw events carry no modifier state or root position, so these fields are filled only for
        // device events.
        ev.lockedMods = dev->mods.locked;
        readValuators(xcb_input_button_press_valuator_mask(dev), dev->valuators_len,
                      xcb_input_button_press_axisvalues(dev), ev.valuators);
        break;
    }
    // Only the kind matters here: the handler reads the keyboards anew and uses nothing else from
    // the event.
    case XCB_INPUT_HIERARCHY:
        break;
    default:
        return;
    }
    handle(ev);
}

void X11EventReader::handle(const XiEvent& ev) {
    // A raw motion waits for the device motion the server sends with it, which tells where the
    // pointer went; any other event is later than the motion.
    if (pendingMotion_) {
        // Source and time together mark the pair. With another event, such as a key press, the
        // motion goes out at the location known so far, and still ahead of that event.
        const bool pair = ev.evtype == XI_Motion && ev.sourceId == pendingMotion_->sourceId &&
                          ev.time == pendingMotion_->time;
        if (pair)
            pointer_.followed(Point{ev.rootX, ev.rootY});
        deliverPendingMotion();
    }
    ++handledInputEvents_;
    switch (ev.evtype) {
    case XI_HierarchyChanged:
        keyState_.refreshKeyboards();
        break;
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        keyState_.setKey(ev.detail, ev.evtype == XI_RawKeyPress);
        break;
    case XI_KeyPress:
    case XI_KeyRelease:
        handleKey(ev, ev.evtype == XI_KeyPress);
        break;
    case XI_ButtonPress:
    case XI_ButtonRelease:
        handleButton(ev, ev.evtype == XI_ButtonPress);
        break;
    case XI_Motion:
        handleMotion(ev);
        break;
    case XI_RawMotion:
        handleRawMotion(ev);
        break;
    default:
        break;
    }
}

// Events from the XTest slaves are tagged, so that the tap can tell this program's own input from
// the user's. Without a tap the answer is pass, which lets handleKey hand a frozen key press on to
// its window.
EventServices::TapDecision X11EventReader::deliver(InputEvent& event, int sourceId) {
    if (devices_.isOwnSource(sourceId))
        event.setIntegerField(EventField::sourceUserData, injectedEventTag);
    if (!tap_)
        return TapDecision::pass;
    return tap_(event);
}

std::uint64_t X11EventReader::currentFlags(unsigned lockedMods, int xKeycode, bool press) const {
    std::uint64_t flags = EventFlag::nonCoalesced;
    // What this program holds through XTest is not in the key state.
    flags |= held_.flags([this](std::uint16_t keyCode) {
        // A modifier that has no X keycode counts as not down.
        const auto x = X11KeyTable::toXKeycode(keyCode);
        return x && keyState_.isDown(*x);
    });
    // Example: Caps Lock is pressed while its lock is off. The event still says off, so the value
    // is turned round and the flag is set. Callers that handle no key pass press as false, which
    // leaves the lock as given.
    bool locked = lockedMods & LockMask;
    // The state in the event is the one before it; Caps Lock toggles on its press.
    if (press && X11KeyTable::fromXKeycode(static_cast<std::uint8_t>(xKeycode)) ==
                     ModifierKeys::capsLock.keyCode)
        locked = !locked;
    if (locked)
        flags |= EventFlag::capsLock;
    return flags;
}

// The key's meaning is tried in order: modifier, ordinary key, then media key by its keysym. The
// key state is updated first, so that a modifier's press already shows in its own flags.
void X11EventReader::handleKey(const XiEvent& ev, bool press) {
    const int xKeycode = ev.detail;
    // Keys posted through the XTest device are followed in what this program holds.
    if (!devices_.isOwnSource(ev.sourceId))
        keyState_.setKey(xKeycode, press);
    InputEvent event;
    const auto xk = static_cast<std::uint8_t>(xKeycode);
    const auto code = X11KeyTable::fromXKeycode(xk);
    if (code && ModifierKeys::find(*code)) {
        // This event does not say press or release; the flags set below tell which it was.
        event.type = EventType::flagsChanged;
        event.setIntegerField(EventField::keycode, *code);
    } else if (code) {
        event = InputEvent::keyboard(*code, press);
        event.setIntegerField(EventField::autorepeat, (ev.flags & XIKeyRepeat) ? 1 : 0);
    } else if (const auto sym = keymap_.keysymOf(xk); sym && EvdevKeyTable::mediaKeyType(*sym)) {
        const int type = *EvdevKeyTable::mediaKeyType(*sym);
        const int state = press ? EvdevKeyTable::mediaKeyDown : EvdevKeyTable::mediaKeyUp;
        const int repeat = (ev.flags & XIKeyRepeat) ? 1 : 0;
        // The key type sits above bit 16, the state in the byte below it and the repeat mark in
        // bit 0. Type 3 thus adds 196608, and a repeat adds 1.
        event = InputEvent::systemDefinedEvent(
            8, (std::int64_t{type} << 16) | (state << 8) | repeat, -1);
    }
    // A key with no wire form stays type 0: swallowed in remote mode, sent nowhere.
    event.flags = currentFlags(ev.lockedMods, xKeycode, press);
    // Flags and location are set after the branches, because two of those replace the whole event.
    event.location = {ev.rootX, ev.rootY};
    const TapDecision decision = deliver(event, ev.sourceId);
    // Without an active grab the event came through a shortcut's passive grab, which froze
    // the keyboard: hand the press on to its window, or consume it.
    if (press && !grabs_.keyboardGrabbed())
        grabs_.releaseFrozenKeyboard(ev.deviceId, decision == TapDecision::pass, ev.time);
}

void X11EventReader::handleButton(const XiEvent& ev, bool press) {
    // Wheel clicks emulated from smooth scrolling arrive again as valuator motion.
    if (ev.flags & XIPointerEmulated)
        return;
    const auto xButton = static_cast<unsigned>(ev.detail);
    InputEvent event;
    event.location = {ev.rootX, ev.rootY};
    event.flags = currentFlags(ev.lockedMods, 0, false);
    if (X11KeyTable::isWheelButton(xButton)) {
        // The press alone stands for one notch; sending the release too would scroll twice.
        if (!press)
            return;
        event.type = EventType::scrollWheel;
        // Buttons 4 and 6 count as positive, 5 and 7 as negative. Button 5 gives a delta of -1, a
        // fixed value of -1.0 and -10 points, the same ten points to a line that handleMotion
        // uses.
        const std::int64_t sign = (xButton == 4 || xButton == 6) ? 1 : -1;
        const bool vertical = xButton <= 5;
        event.setIntegerField(vertical ? EventField::scrollDelta1 : EventField::scrollDelta2, sign);
        event.setDoubleField(vertical ? EventField::scrollFixed1 : EventField::scrollFixed2,
                             static_cast<double>(sign));
        event.setIntegerField(vertical ? EventField::scrollPoint1 : EventField::scrollPoint2,
                              10 * sign);
        event.setIntegerField(EventField::scrollContinuous, 0);
        deliver(event, ev.sourceId);
        return;
    }
    const auto button = X11KeyTable::fromXButton(xButton);
    if (button) {
        std::int64_t clicks = 1;
        if (press) {
            // Time and distance are measured from the previous press, not the first of the series.
            // With an interval of 400 ms, presses at 1000, 1300 and 1600 on one spot count 1, 2
            // and 3.
            const bool again =
                lastPress_.xButton == xButton &&
                ev.time - lastPress_.time <= static_cast<Time>(options_.doubleClickIntervalMs) &&
                std::abs(ev.rootX - lastPress_.x) <= options_.doubleClickDistance &&
                std::abs(ev.rootY - lastPress_.y) <= options_.doubleClickDistance;
            clicks = again ? lastPress_.count + 1 : 1;
            lastPress_ = {xButton, ev.time, ev.rootX, ev.rootY, clicks};
            buttonsHeld_.insert(*button);
        } else {
            // A release repeats the count of its press, unless another button was pressed in
            // between; then it is 1.
            clicks = lastPress_.xButton == xButton ? lastPress_.count : 1;
            buttonsHeld_.erase(*button);
        }
        event.type = EventType::buttonType(*button, press);
        event.setIntegerField(EventField::buttonNumber, *button);
        event.setIntegerField(EventField::clickState, clicks);
    }
    // A button without a mapping reaches the tap too, with the event's type left at its default.
    deliver(event, ev.sourceId);
}

// Asking the server takes a round trip, so the answer is kept per source device. An empty map is
// kept as well, which spares devices without scroll axes a query on every motion.
std::map<int, X11EventReader::ScrollAxis>& X11EventReader::scrollAxesOf(int sourceId) {
    auto it = scrollAxes_.find(sourceId);
    if (it != scrollAxes_.end())
        return it->second;
    std::map<int, ScrollAxis> axes;
    int count = 0;
    x11::DeviceInfoList info(XIQueryDevice(connection_.display(), sourceId, &count));
    for (int i = 0; info && i < count; ++i) {
        const XIDeviceInfo& d = info.get()[i];
        for (int c = 0; c < d.num_classes; ++c) {
            if (d.classes[c]->type != XIScrollClass)
                continue;
            const auto* s = reinterpret_cast<const XIScrollClassInfo*>(d.classes[c]);
            // handleMotion divides by the increment, so an axis with 0 is left out. Its last value
            // starts empty, as no position is known yet.
            if (s->increment != 0)
                axes[s->number] = {s->scroll_type, s->increment, std::nullopt};
        }
    }
    return scrollAxes_[sourceId] = std::move(axes);
}

void X11EventReader::handleMotion(const XiEvent& ev) {
    pointer_.followed(Point{ev.rootX, ev.rootY});
    // Plain motion is read from raw events; here only smooth-scrolling valuators count.
    auto& axes = scrollAxesOf(ev.sourceId);
    if (axes.empty())
        return;
    double lines1 = 0;
    double lines2 = 0;
    for (const auto& [number, value] : ev.valuators) {
        auto axis = axes.find(number);
        if (axis == axes.end())
            continue;
        // These valuators are running positions, not steps, so the first one only sets the
        // starting point. With an increment of 15, going from 100 to 130 on the vertical axis is 2
        // lines down, and lines1 becomes -2.
        const std::optional<double> last = axis->second.last;
        axis->second.last = value;
        // Emulated motion sends nothing, but its position has been stored above, so the next real
        // step is not measured from an old one.
        if (!last || (ev.flags & XIPointerEmulated))
            continue;
        const double lines = (value - *last) / axis->second.increment;
        // X counts down and right as positive; the wire counts up and left.
        if (axis->second.scrollType == XIScrollTypeVertical)
            lines1 -= lines;
        else
            lines2 -= lines;
    }
    if (lines1 == 0 && lines2 == 0)
        return;
    InputEvent event = InputEvent::scrollWheel();
    event.location = {ev.rootX, ev.rootY};
    event.flags = currentFlags(ev.lockedMods, 0, false);
    event.setIntegerField(EventField::scrollContinuous, 1);
    // Whole lines are cut toward zero while the other fields keep the fraction: half a line gives
    // delta 0, fixed 0.5 and 5 points.
    event.setIntegerField(EventField::scrollDelta1, static_cast<std::int64_t>(std::trunc(lines1)));
    event.setIntegerField(EventField::scrollDelta2, static_cast<std::int64_t>(std::trunc(lines2)));
    event.setDoubleField(EventField::scrollFixed1, lines1);
    event.setDoubleField(EventField::scrollFixed2, lines2);
    event.setIntegerField(EventField::scrollPoint1, std::llround(lines1 * 10));
    event.setIntegerField(EventField::scrollPoint2, std::llround(lines2 * 10));
    deliver(event, ev.sourceId);
}

void X11EventReader::handleRawMotion(const XiEvent& ev) {
    // The processed values: after the server's pointer acceleration, as the pointer moved.
    const double dx = ev.valuators.valueOr0(0);
    const double dy = ev.valuators.valueOr0(1);
    if (dx == 0 && dy == 0)
        return;
    pointer_.moved();
    pendingMotion_ = PendingMotion{dx, dy, ev.sourceId, ev.time};
}

void X11EventReader::deliverPendingMotion() {
    if (!pendingMotion_)
        return;
    const PendingMotion motion = *pendingMotion_;
    // Cleared before the tap runs, so that a call coming back here from the tap cannot deliver the
    // same motion twice.
    pendingMotion_.reset();
    // The buttons held, as handleButton tracks them, choose between plain motion and a drag.
    const auto [type, button] = EventType::motionType(buttonsHeld_);
    InputEvent event = InputEvent::mouse(type, pointer_.knownLocation(), button);
    event.setDoubleField(EventField::deltaX, motion.dx);
    event.setDoubleField(EventField::deltaY, motion.dy);
    // The held motion has no lock state of its own, so it is taken from the key state.
    event.flags = currentFlags(keyState_.capsLocked() ? LockMask : 0, 0, false);
    deliver(event, motion.sourceId);
    // While the pointer is detached, the user's motion reaches the tap as deltas and is then
    // undone on screen. Motion this program posted itself is left to stand.
    if (!pointer_.attached() && !devices_.isOwnSource(motion.sourceId))
        pointer_.undoDetachedMotion();
}

} // namespace tw
