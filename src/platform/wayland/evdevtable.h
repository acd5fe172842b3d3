#pragma once

#include <cstdint>
#include <optional>

namespace tw::EvdevTable {

// Wire key codes as evdev key codes, through the one key table the X11 layer uses (X key
// codes are evdev codes + 8).
std::optional<std::uint32_t> keyCode(std::uint16_t keyCode);

// Wire buttons (0 left, 1 right, 2 middle, 3 back, 4 forward, ...) as evdev buttons; the
// mouse range of evdev ends after sixteen.
std::optional<std::uint32_t> button(std::int64_t button);

// Auxiliary-control key types (bits 16 to 31 of a system-defined data1) as evdev keys. The
// power key has none: a peer must not be able to switch this machine off.
std::optional<std::uint32_t> mediaKey(int keyType);

} // namespace tw::EvdevTable
