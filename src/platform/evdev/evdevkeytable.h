#pragma once

#include "input/inputevent.h"

#include <cstdint>
#include <optional>

// What the Linux desktop backends share about keys and buttons: X11 and Wayland both name keys
// by their evdev codes (X adds 8) and media keys by XKB keysyms, and Wayland names buttons by
// their evdev codes too.
namespace tw::EvdevKeyTable {

// Key codes of the wire (the virtual key codes) and evdev key codes, one table read in both
// directions.
std::optional<std::uint16_t> toEvdev(std::uint16_t keyCode);
std::optional<std::uint16_t> fromEvdev(std::uint16_t evdevCode);

// Buttons of the wire (0 left, 1 right, 2 middle, 3 back, 4 forward, ...) follow the evdev
// order from BTN_LEFT; the mouse buttons end at 0x11f. X numbers buttons its own way (the
// wheel sits at 4 to 7) and keeps its own table.
std::optional<std::uint16_t> toEvdevButton(std::int64_t button);
std::optional<std::int64_t> fromEvdevButton(std::uint16_t evdevCode);

// Auxiliary-control key types (bits 16 to 31 of a system-defined data1) and XKB keysyms.
std::optional<std::uint32_t> mediaKeysym(int keyType);
std::optional<int> mediaKeyType(std::uint32_t keysym);
// The evdev key of a media key type, for backends that post evdev codes without a keymap.
std::optional<std::uint16_t> mediaEvdev(int keyType);
constexpr int powerKeyType = 6;
// Bits 8 to 15 of the data1 of a media key press and release.
constexpr int mediaKeyDown = 0x0A;
constexpr int mediaKeyUp = 0x0B;

struct MediaKeyPress {
    int keyType = 0;
    bool down = false;
};
// The media key a system-defined event asks to post, if any. Never the power key: a peer must
// not be able to switch this machine off.
std::optional<MediaKeyPress> mediaKeyToPost(const InputEvent& event);

} // namespace tw::EvdevKeyTable
