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

const InputEvent::Field* InputEvent::find(std::uint32_t number) const {
    for (std::size_t i = 0; i < fieldCount_; ++i) {
        if (fields_[i].number == number)
            return &fields_[i];
    }
    for (const Field& f : spill_) {
        if (f.number == number)
            return &f;
    }
    return nullptr;
}

InputEvent::Field& InputEvent::slot(std::uint32_t number) {
    // The one place a found field is written: the event itself is not const here.
    if (const Field* f = find(number))
        return const_cast<Field&>(*f);
    if (fieldCount_ < inlineFields) {
        Field& f = fields_[fieldCount_++];
        f = Field{number};
        return f;
    }
    return spill_.emplace_back(Field{number});
}

std::int64_t InputEvent::integerField(std::uint32_t field) const {
    const Field* f = find(field);
    if (!f)
        return 0;
    if (!f->isDouble)
        return f->integer;
    const double v = std::trunc(f->real);
    // Out-of-range doubles read as 0 rather than as undefined behaviour.
    if (std::isfinite(v) && v >= -9.2e18 && v <= 9.2e18)
        return static_cast<std::int64_t>(v);
    return 0;
}

double InputEvent::doubleField(std::uint32_t field) const {
    const Field* f = find(field);
    if (!f)
        return 0;
    return f->isDouble ? f->real : static_cast<double>(f->integer);
}

void InputEvent::setIntegerField(std::uint32_t field, std::int64_t value) {
    Field& f = slot(field);
    f.isDouble = false;
    f.integer = value;
    f.real = 0;
}

void InputEvent::setDoubleField(std::uint32_t field, double value) {
    Field& f = slot(field);
    f.isDouble = true;
    f.integer = 0;
    f.real = value;
}

bool InputEvent::hasField(std::uint32_t field) const {
    return find(field) != nullptr;
}

bool InputEvent::operator==(const InputEvent& other) const {
    if (type != other.type || flags != other.flags || location != other.location ||
        subtype != other.subtype || data1 != other.data1 || data2 != other.data2 ||
        fieldCount_ + spill_.size() != other.fieldCount_ + other.spill_.size())
        return false;
    // Numbers are unique within an event, so the same count and each one found alike is
    // the same set.
    const auto sameIn = [&other](const Field& f) {
        const Field* o = other.find(f.number);
        return o && *o == f;
    };
    for (std::size_t i = 0; i < fieldCount_; ++i) {
        if (!sameIn(fields_[i]))
            return false;
    }
    for (const Field& f : spill_) {
        if (!sameIn(f))
            return false;
    }
    return true;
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
