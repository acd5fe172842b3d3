#pragma once

#include <cstdint>
#include <optional>

namespace tw::X11KeyTable {

// Key codes of the wire (the virtual key codes) and X key codes (evdev code + 8), one table
// read in both directions.
std::optional<std::uint8_t> toXKeycode(std::uint16_t keyCode);
std::optional<std::uint16_t> fromXKeycode(std::uint8_t xKeycode);

// Buttons of the wire (0 left, 1 right, 2 middle, 3 back, 4 forward, ...) and X buttons.
// X buttons 4 to 7 are the wheel and have no wire button.
std::optional<unsigned> toXButton(std::int64_t button);
std::optional<std::int64_t> fromXButton(unsigned xButton);
constexpr bool isWheelButton(unsigned xButton) {
    return xButton >= 4 && xButton <= 7;
}

// The modifier keys X treats as real keys, with the flag bits they stand for.
struct ModifierKey {
    std::uint8_t xKeycode;
    std::uint16_t keyCode;
    std::uint64_t deviceIndependent;
    std::uint64_t side;
};
// Null when the X key code is no Shift, Control, Alt, Super or Caps Lock key.
const ModifierKey* modifierKey(std::uint8_t xKeycode);
// Left and right key of each held modifier, in a fixed order.
struct ModifierClass {
    std::uint64_t bit;
    const ModifierKey* left;
    const ModifierKey* right;
};
const ModifierClass* modifierClasses(int* count);
const ModifierKey& capsLockKey();

// Auxiliary-control key types (bits 16 to 31 of a system-defined data1) and XF86 keysyms.
std::optional<unsigned long> mediaKeysym(int keyType);
std::optional<int> mediaKeyType(unsigned long keysym);
constexpr int powerKeyType = 6;
constexpr int mediaKeyDown = 0x0A;
constexpr int mediaKeyUp = 0x0B;

} // namespace tw::X11KeyTable
