/*
 * Translates wire key, button and media key codes to evdev codes and returns nothing for those
 * without a counterpart.
 */
#include "evdevtable.h"

#include "platform/x11/x11keytable.h"

#include <linux/input-event-codes.h>

#include <utility>

namespace tw::EvdevTable {

namespace {

constexpr int xKeycodeOffset = 8;

constexpr std::pair<int, std::uint32_t> mediaKeys[] = {
    {0, KEY_VOLUMEUP},     {1, KEY_VOLUMEDOWN}, {2, KEY_BRIGHTNESSUP}, {3, KEY_BRIGHTNESSDOWN},
    {7, KEY_MUTE},         {16, KEY_PLAYPAUSE}, {17, KEY_NEXTSONG},    {18, KEY_PREVIOUSSONG},
    {19, KEY_FASTFORWARD}, {20, KEY_REWIND},
};

} // namespace

std::optional<std::uint32_t> keyCode(std::uint16_t keyCode) {
    const auto xKeycode = X11KeyTable::toXKeycode(keyCode);
    if (!xKeycode)
        return std::nullopt;
    // X key code 38 becomes 30, which is KEY_A.
    return static_cast<std::uint32_t>(*xKeycode - xKeycodeOffset);
}

std::optional<std::uint32_t> button(std::int64_t button) {
    // BTN_JOYSTICK (0x120) minus BTN_MOUSE (0x110) minus 1 makes 15 the last valid button. The
    // check comes before the addition, so a huge value cannot overflow.
    if (button < 0 || button > BTN_JOYSTICK - BTN_MOUSE - 1)
        return std::nullopt;
    return static_cast<std::uint32_t>(BTN_MOUSE + button);
}

std::optional<std::uint32_t> mediaKey(int keyType) {
    if (keyType == X11KeyTable::powerKeyType)
        return std::nullopt;
    for (const auto& [type, key] : mediaKeys) {
        if (type == keyType)
            return key;
    }
    return std::nullopt;
}

} // namespace tw::EvdevTable
