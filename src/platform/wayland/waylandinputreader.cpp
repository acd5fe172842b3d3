#include "waylandinputreader.h"

#include "input/heldmodifiers.h"
#include "input/modifierkeys.h"
#include "platform/evdev/evdevkeytable.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace tw {

namespace {

constexpr std::uint32_t xKeycodeOffset = 8;
// A wheel click in wl_pointer axis units, as libinput reports one.
constexpr double wheelClickValue = 15;

} // namespace

WaylandInputReader::WaylandInputReader(xkb_context* context, const HeldModifiers& posted,
                                       QObject* parent)
    : QObject(parent), posted_(posted), context_(context) {
    repeatTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repeatTimer_, &QTimer::timeout, this, [this] { repeatTick(); });
}

void WaylandInputReader::keymap(int fd, std::uint32_t size) {
    void* text = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (text == MAP_FAILED)
        return;
    // The text ends in a zero, which the parser does not take; a file without one must not
    // be read past its end.
    const auto* chars = static_cast<const char*>(text);
    wayland::XkbKeymap compiled(xkb_keymap_new_from_buffer(context_, chars, strnlen(chars, size),
                                                           XKB_KEYMAP_FORMAT_TEXT_V1,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS));
    munmap(text, size);
    if (!compiled)
        return;
    keymap_ = std::move(compiled);
    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
    capsMask_ = caps == XKB_MOD_INVALID ? 0 : (1u << caps);
}

void WaylandInputReader::repeatInfo(std::int32_t rate, std::int32_t delayMs) {
    repeatRate_ = rate;
    repeatDelayMs_ = delayMs;
}

void WaylandInputReader::enter(const std::vector<std::uint32_t>& keys) {
    keysDown_ = {keys.begin(), keys.end()};
}

void WaylandInputReader::leave() {
    keysDown_.clear();
    buttonsHeld_.clear();
    repeatTimer_.stop();
    repeatKey_.reset();
    scroll_ = {};
}

std::uint64_t WaylandInputReader::currentFlags(std::optional<std::uint32_t> capsPress) const {
    std::uint64_t flags = EventFlag::nonCoalesced;
    flags |= posted_.flags([this](std::uint16_t keyCode) {
        const auto evdev = EvdevKeyTable::toEvdev(keyCode);
        return evdev && keysDown_.contains(*evdev);
    });
    // The modifiers event comes after the key: Caps Lock toggles at its own press.
    const bool locked = capsPress ? !capsLocked_ : capsLocked_;
    if (locked)
        flags |= EventFlag::capsLock;
    return flags;
}

void WaylandInputReader::key(std::uint32_t evdev, bool pressed, std::uint32_t) {
    if (pressed)
        keysDown_.insert(evdev);
    else
        keysDown_.erase(evdev);
    deliverKey(evdev, pressed, false);
    if (pressed && keymap_ && repeatRate_ > 0 &&
        xkb_keymap_key_repeats(keymap_.get(), evdev + xKeycodeOffset)) {
        repeatKey_ = evdev;
        repeatTimer_.start(repeatDelayMs_);
    } else if (!pressed && repeatKey_ == evdev) {
        repeatTimer_.stop();
        repeatKey_.reset();
    }
}

void WaylandInputReader::repeatTick() {
    if (!repeatKey_ || !keysDown_.contains(*repeatKey_)) {
        repeatTimer_.stop();
        return;
    }
    repeatTimer_.start(std::max(1, 1000 / repeatRate_));
    deliverKey(*repeatKey_, true, true);
}

void WaylandInputReader::deliverKey(std::uint32_t evdev, bool pressed, bool repeat) {
    InputEvent event;
    const auto code = EvdevKeyTable::fromEvdev(static_cast<std::uint16_t>(evdev));
    const bool isCaps = code == ModifierKeys::capsLock.keyCode;
    if (code && ModifierKeys::find(*code)) {
        event.type = EventType::flagsChanged;
        event.setIntegerField(EventField::keycode, *code);
    } else if (code) {
        event = InputEvent::keyboard(*code, pressed);
        event.setIntegerField(EventField::autorepeat, repeat ? 1 : 0);
    } else if (keymap_) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_.get(), evdev + xKeycodeOffset, 0, 0, &syms) >
            0) {
            if (const auto type = EvdevKeyTable::mediaKeyType(syms[0])) {
                const int state = pressed ? EvdevKeyTable::mediaKeyDown : EvdevKeyTable::mediaKeyUp;
                event = InputEvent::systemDefinedEvent(
                    8, (std::int64_t{*type} << 16) | (state << 8) | (repeat ? 1 : 0), -1);
            }
        }
    }
    // A key with no wire form stays type 0: swallowed in remote mode, sent nowhere.
    event.flags =
        currentFlags(pressed && isCaps ? std::optional<std::uint32_t>(evdev) : std::nullopt);
    deliver(event);
}

void WaylandInputReader::modifiers(std::uint32_t locked) {
    capsLocked_ = (locked & capsMask_) != 0;
}

void WaylandInputReader::button(std::uint32_t evdev, bool pressed, std::uint32_t timeMs) {
    const auto button = EvdevKeyTable::fromEvdevButton(static_cast<std::uint16_t>(evdev));
    InputEvent event;
    event.location = location_;
    event.flags = currentFlags();
    if (button) {
        std::int64_t clicks = 1;
        if (pressed) {
            const bool again = lastPress_.evdev == evdev && lastPress_.count > 0 &&
                               timeMs - lastPress_.timeMs <= doubleClickIntervalMs &&
                               std::abs(lastPress_.dx) <= doubleClickDistance &&
                               std::abs(lastPress_.dy) <= doubleClickDistance;
            clicks = again ? lastPress_.count + 1 : 1;
            lastPress_ = {evdev, timeMs, clicks, 0, 0};
            buttonsHeld_.insert(*button);
        } else {
            clicks = lastPress_.evdev == evdev ? lastPress_.count : 1;
            buttonsHeld_.erase(*button);
        }
        event.type = EventType::buttonType(*button, pressed);
        event.setIntegerField(EventField::buttonNumber, *button);
        event.setIntegerField(EventField::clickState, clicks);
    }
    deliver(event);
}

void WaylandInputReader::relativeMotion(double dx, double dy) {
    if (dx == 0 && dy == 0)
        return;
    lastPress_.dx += dx;
    lastPress_.dy += dy;
    const auto [type, button] = EventType::motionType(buttonsHeld_);
    InputEvent event = InputEvent::mouse(type, location_, button);
    event.setDoubleField(EventField::deltaX, dx);
    event.setDoubleField(EventField::deltaY, dy);
    event.flags = currentFlags();
    deliver(event);
}

void WaylandInputReader::axis(std::uint32_t axis, double value) {
    if (axis > WL_POINTER_AXIS_HORIZONTAL_SCROLL || !std::isfinite(value))
        return;
    scroll_.value[axis] += value;
    scroll_.any = true;
}

void WaylandInputReader::axisDiscrete(std::uint32_t axis, std::int32_t discrete) {
    if (axis > WL_POINTER_AXIS_HORIZONTAL_SCROLL)
        return;
    scroll_.discrete[axis] += discrete;
    scroll_.any = true;
}

void WaylandInputReader::frame() {
    const Scroll s = scroll_;
    scroll_ = {};
    if (!s.any)
        return;
    InputEvent event = InputEvent::scrollWheel();
    event.location = location_;
    event.flags = currentFlags();
    const bool wheel = s.source == WL_POINTER_AXIS_SOURCE_WHEEL ||
                       s.source == WL_POINTER_AXIS_SOURCE_WHEEL_TILT || s.discrete[0] != 0 ||
                       s.discrete[1] != 0;
    // Wayland counts down and right as positive; the wire counts up and left.
    if (wheel) {
        // Clicks as X delivers them: whole lines, ten points each.
        std::int64_t clicks[2];
        for (int a = 0; a < 2; ++a) {
            clicks[a] = s.discrete[a] != 0 ? -std::int64_t{s.discrete[a]}
                                           : -std::llround(s.value[a] / wheelClickValue);
        }
        if (clicks[0] == 0 && clicks[1] == 0)
            return;
        event.setIntegerField(EventField::scrollDelta1, clicks[0]);
        event.setIntegerField(EventField::scrollDelta2, clicks[1]);
        event.setDoubleField(EventField::scrollFixed1, static_cast<double>(clicks[0]));
        event.setDoubleField(EventField::scrollFixed2, static_cast<double>(clicks[1]));
        event.setIntegerField(EventField::scrollPoint1, 10 * clicks[0]);
        event.setIntegerField(EventField::scrollPoint2, 10 * clicks[1]);
        event.setIntegerField(EventField::scrollContinuous, 0);
    } else {
        const double lines1 = -s.value[0] / wheelClickValue;
        const double lines2 = -s.value[1] / wheelClickValue;
        if (lines1 == 0 && lines2 == 0)
            return;
        event.setIntegerField(EventField::scrollContinuous, 1);
        event.setIntegerField(EventField::scrollDelta1,
                              static_cast<std::int64_t>(std::trunc(lines1)));
        event.setIntegerField(EventField::scrollDelta2,
                              static_cast<std::int64_t>(std::trunc(lines2)));
        event.setDoubleField(EventField::scrollFixed1, lines1);
        event.setDoubleField(EventField::scrollFixed2, lines2);
        event.setIntegerField(EventField::scrollPoint1, std::llround(lines1 * 10));
        event.setIntegerField(EventField::scrollPoint2, std::llround(lines2 * 10));
    }
    deliver(event);
}

void WaylandInputReader::deliver(InputEvent& event) {
    if (tap_)
        tap_(event);
}

} // namespace tw
