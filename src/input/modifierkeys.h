#pragma once

#include <cstdint>
#include <span>

namespace tw::ModifierKeys {

// The modifier keys in wire key codes, with the flag bits each stands for. Every posting
// backend (X11, Wayland) holds and releases these same keys; only their own key codes differ.
struct Key {
    std::uint16_t keyCode;
    std::uint64_t deviceIndependent;
    // The left/right bit; zero for Caps Lock, which has one key and is a lock.
    std::uint64_t side;
};
// Shift, Control, Option and Command, each with its left and right key, in a fixed order.
struct Class {
    std::uint64_t bit;
    Key left;
    Key right;
};
std::span<const Class> classes();
constexpr Key capsLock{0x39, 0x10000, 0};
// Null when the key code is no Shift, Control, Option, Command or Caps Lock key.
const Key* find(std::uint16_t keyCode);

} // namespace tw::ModifierKeys
