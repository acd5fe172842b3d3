/*
 * Maps buttons to event types and stores an event's numbered fields. A field lives in either the
 * integer map or the double map, never both, because each setter erases the other entry. The
 * getters look in their own map first and convert from the other, and the static builders fill in
 * just the basics, leaving flags at 0 for the caller.
 */
#include "inputevent.h"

#include <cmath>

namespace tw {

std::uint32_t EventType::buttonType(std::int64_t button, bool down) {
    if (button == 0)
        return down ? leftMouseDown : leftMouseUp;
    if (button == 1)
        return down ? rightMouseDown : rightMouseUp;
    return down ? otherMouseDown : otherMouseUp;
}

EventType::Motion EventType::motionType(const std::set<std::int64_t>& buttonsHeld) {
    if (buttonsHeld.contains(0))
        return {leftMouseDragged, 0};
    if (buttonsHeld.contains(1))
        return {rightMouseDragged, 1};
    // The set is sorted, so its first element is the lowest button: holding 3 and 5 gives an
    // other-button drag with button 3.
    if (!buttonsHeld.empty())
        return {otherMouseDragged, *buttonsHeld.begin()};
    return {mouseMoved, 0};
}

std::int64_t InputEvent::integerField(std::uint32_t field) const {
    if (auto it = integers_.find(field); it != integers_.end())
        return it->second;
    if (auto it = doubles_.find(field); it != doubles_.end()) {
        // Truncated before the range test, so 2.7 reads as 2 and -2.7 as -2. The limits lie just
        // inside the signed 64-bit range, which keeps the cast defined.
        const double v = std::trunc(it->second);
        // Out-of-range doubles read as 0 rather than as undefined behaviour.
        if (std::isfinite(v) && v >= -9.2e18 && v <= 9.2e18)
            return static_cast<std::int64_t>(v);
    }
    // A field that was never set also reads as 0, and hasField tells the two apart.
    return 0;
}

double InputEvent::doubleField(std::uint32_t field) const {
    if (auto it = doubles_.find(field); it != doubles_.end())
        return it->second;
    if (auto it = integers_.find(field); it != integers_.end())
        return static_cast<double>(it->second);
    return 0;
}

void InputEvent::setIntegerField(std::uint32_t field, std::int64_t value) {
    // Without this, doubleField would keep returning an old double after an integer was set.
    // Equality compares both maps, so an integer 3 and a double 3.0 make two events differ.
    doubles_.erase(field);
    integers_[field] = value;
}

void InputEvent::setDoubleField(std::uint32_t field, double value) {
    integers_.erase(field);
    doubles_[field] = value;
}

bool InputEvent::hasField(std::uint32_t field) const {
    return integers_.contains(field) || doubles_.contains(field);
}

InputEvent InputEvent::keyboard(std::uint16_t keyCode, bool down) {
    InputEvent e;
    e.type = down ? EventType::keyDown : EventType::keyUp;
    e.setIntegerField(EventField::keycode, keyCode);
    return e;
}

InputEvent InputEvent::mouse(std::uint32_t type, Point location, std::int64_t button) {
    InputEvent e;
    e.type = type;
    e.location = location;
    e.setIntegerField(EventField::buttonNumber, button);
    return e;
}

InputEvent InputEvent::scrollWheel() {
    InputEvent e;
    // Carries no deltas yet, so every scroll field reads as 0 until the caller sets it.
    e.type = EventType::scrollWheel;
    return e;
}

InputEvent InputEvent::systemDefinedEvent(std::int16_t subtype, std::int64_t data1,
                                          std::int64_t data2) {
    InputEvent e;
    e.type = EventType::systemDefined;
    e.subtype = subtype;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

} // namespace tw
