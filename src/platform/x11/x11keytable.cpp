/*
 * Translates key and button numbers between the wire's numbering and X's, in both directions and
 * without any state. Keys pass through the evdev table and a fixed offset; buttons pass through a
 * few fixed pairs and a shifted range. A number with no counterpart gives nullopt.
 */
#include "x11keytable.h"

#include "platform/evdev/evdevkeytable.h"

namespace tw::X11KeyTable {

namespace {

// X key codes are evdev codes moved up by 8, in one byte.
constexpr int evdevOffset = 8;

} // namespace

std::optional<std::uint8_t> toXKeycode(std::uint16_t keyCode) {
    const auto evdev = EvdevKeyTable::toEvdev(keyCode);
    // Checked before the cast below: evdev 247 becomes 255 and fits, while 248 would wrap round to
    // 0.
    if (!evdev || *evdev + evdevOffset > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(*evdev + evdevOffset);
}

std::optional<std::uint16_t> fromXKeycode(std::uint8_t xKeycode) {
    if (xKeycode < evdevOffset)
        return std::nullopt;
    return EvdevKeyTable::fromEvdev(static_cast<std::uint16_t>(xKeycode - evdevOffset));
}

// From 5 on, wire buttons are moved past the wheel and the back and forward buttons: 5 becomes 10
// and 250 becomes 255.
std::optional<unsigned> toXButton(std::int64_t button) {
    switch (button) {
    case 0:
        return 1u;
    case 1:
        return 3u;
    case 2:
        return 2u;
    case 3:
        return 8u;
    case 4:
        return 9u;
    default:
        break;
    }
    // XTest carries the button in one byte.
    if (button >= 5 && button <= 250)
        return static_cast<unsigned>(button + 5);
    return std::nullopt;
}

std::optional<std::int64_t> fromXButton(unsigned xButton) {
    switch (xButton) {
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 1;
    case 8:
        return 3;
    case 9:
        return 4;
    default:
        break;
    }
    // The reverse of the shift in toXButton: 10 gives 5. The wheel's 4 to 7 match neither the
    // switch nor this range.
    if (xButton >= 10 && xButton <= 255)
        return static_cast<std::int64_t>(xButton) - 5;
    return std::nullopt;
}

} // namespace tw::X11KeyTable
