#pragma once

#include <cstdint>
#include <optional>

// X's own numbering of keys and buttons; the tables it rests on are shared with the other
// Linux backends (platform/evdev, input/modifierkeys).
namespace tw::X11KeyTable {

// Key codes of the wire and X key codes (evdev code + 8).
std::optional<std::uint8_t> toXKeycode(std::uint16_t keyCode);
std::optional<std::uint16_t> fromXKeycode(std::uint8_t xKeycode);

// Buttons of the wire (0 left, 1 right, 2 middle, 3 back, 4 forward, ...) and X buttons.
// X buttons 4 to 7 are the wheel and have no wire button.
std::optional<unsigned> toXButton(std::int64_t button);
std::optional<std::int64_t> fromXButton(unsigned xButton);
constexpr bool isWheelButton(unsigned xButton) {
    return xButton >= 4 && xButton <= 7;
}

} // namespace tw::X11KeyTable
