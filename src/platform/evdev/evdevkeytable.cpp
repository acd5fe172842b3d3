#include "evdevkeytable.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <utility>

namespace tw::EvdevKeyTable {

namespace {

// {wire key code, evdev code}
constexpr std::pair<std::uint16_t, std::uint16_t> keys[] = {
    // Letters.
    {0x00, 30},
    {0x01, 31},
    {0x02, 32},
    {0x03, 33},
    {0x04, 35},
    {0x05, 34},
    {0x06, 44},
    {0x07, 45},
    {0x08, 46},
    {0x09, 47},
    {0x0B, 48},
    {0x0C, 16},
    {0x0D, 17},
    {0x0E, 18},
    {0x0F, 19},
    {0x10, 21},
    {0x11, 20},
    {0x1F, 24},
    {0x20, 22},
    {0x22, 23},
    {0x23, 25},
    {0x25, 38},
    {0x26, 36},
    {0x28, 37},
    {0x2D, 49},
    {0x2E, 50},
    // Digits.
    {0x12, 2},
    {0x13, 3},
    {0x14, 4},
    {0x15, 5},
    {0x17, 6},
    {0x16, 7},
    {0x1A, 8},
    {0x1C, 9},
    {0x19, 10},
    {0x1D, 11},
    // Punctuation.
    {0x1B, 12},
    {0x18, 13},
    {0x21, 26},
    {0x1E, 27},
    {0x29, 39},
    {0x27, 40},
    {0x32, 41},
    {0x2A, 43},
    {0x2B, 51},
    {0x2F, 52},
    {0x2C, 53},
    // ISO and JIS extra keys: section, yen, underscore (ro), keypad comma, eisu, kana.
    {0x0A, 86},
    {0x5D, 124},
    {0x5E, 89},
    {0x5F, 95},
    {0x66, 123},
    {0x68, 122},
    // Editing and whitespace.
    {0x24, 28},
    {0x30, 15},
    {0x31, 57},
    {0x33, 14},
    {0x35, 1},
    {0x75, 111},
    {0x72, 110},
    {0x6E, 127},
    // Function keys.
    {0x7A, 59},
    {0x78, 60},
    {0x63, 61},
    {0x76, 62},
    {0x60, 63},
    {0x61, 64},
    {0x62, 65},
    {0x64, 66},
    {0x65, 67},
    {0x6D, 68},
    {0x67, 87},
    {0x6F, 88},
    {0x69, 183},
    {0x6B, 184},
    {0x71, 185},
    {0x6A, 186},
    {0x40, 187},
    {0x4F, 188},
    {0x50, 189},
    {0x5A, 190},
    // Keypad; Clear sits where Num Lock is.
    {0x52, 82},
    {0x53, 79},
    {0x54, 80},
    {0x55, 81},
    {0x56, 75},
    {0x57, 76},
    {0x58, 77},
    {0x59, 71},
    {0x5B, 72},
    {0x5C, 73},
    {0x41, 83},
    {0x43, 55},
    {0x45, 78},
    {0x4E, 74},
    {0x4B, 98},
    {0x4C, 96},
    {0x51, 117},
    {0x47, 69},
    // Arrows and navigation.
    {0x7B, 105},
    {0x7C, 106},
    {0x7D, 108},
    {0x7E, 103},
    {0x73, 102},
    {0x77, 107},
    {0x74, 104},
    {0x79, 109},
    // Modifiers.
    {0x3B, 29},
    {0x38, 42},
    {0x3C, 54},
    {0x3A, 56},
    {0x39, 58},
    {0x3E, 97},
    {0x3D, 100},
    {0x37, 125},
    {0x36, 126},
};

// Both directions are filled from the same pairs, so they agree as long as no code occurs twice on
// either side; with a duplicate the later pair would overwrite the earlier one. Slots without a
// pair stay empty. They are optionals because 0 is a real wire code: {0x00, 30} gives toEvdev[0] =
// 30 and fromEvdev[30] = 0.
struct Tables {
    std::array<std::optional<std::uint16_t>, 0x80> toEvdev;
    std::array<std::optional<std::uint16_t>, 256> fromEvdev;
    constexpr Tables() {
        for (const auto& [code, evdev] : keys) {
            // tables is constexpr, so a pair with a wire code of 0x80 or more, or an evdev code of
            // 256 or more, fails to compile here instead of writing past an array.
            toEvdev[code] = evdev;
            fromEvdev[evdev] = code;
        }
    }
};
constexpr Tables tables;

constexpr std::uint16_t btnLeft = 0x110;
constexpr std::uint16_t btnLastMouse = 0x11f;

struct MediaKey {
    int type;
    std::uint32_t keysym;
    std::uint16_t evdev;
};
constexpr MediaKey mediaKeys[] = {
    {0, XKB_KEY_XF86AudioRaiseVolume, KEY_VOLUMEUP},
    {1, XKB_KEY_XF86AudioLowerVolume, KEY_VOLUMEDOWN},
    {2, XKB_KEY_XF86MonBrightnessUp, KEY_BRIGHTNESSUP},
    {3, XKB_KEY_XF86MonBrightnessDown, KEY_BRIGHTNESSDOWN},
    {7, XKB_KEY_XF86AudioMute, KEY_MUTE},
    {16, XKB_KEY_XF86AudioPlay, KEY_PLAYPAUSE},
    {17, XKB_KEY_XF86AudioNext, KEY_NEXTSONG},
    {18, XKB_KEY_XF86AudioPrev, KEY_PREVIOUSSONG},
    {19, XKB_KEY_XF86AudioForward, KEY_FASTFORWARD},
    {20, XKB_KEY_XF86AudioRewind, KEY_REWIND},
};

} // namespace

std::optional<std::uint16_t> toEvdev(std::uint16_t keyCode) {
    if (keyCode >= tables.toEvdev.size())
        return std::nullopt;
    return tables.toEvdev[keyCode];
}

std::optional<std::uint16_t> fromEvdev(std::uint16_t evdevCode) {
    if (evdevCode >= tables.fromEvdev.size())
        return std::nullopt;
    return tables.fromEvdev[evdevCode];
}

std::optional<std::uint16_t> toEvdevButton(std::int64_t button) {
    // The range is tested on the 64-bit value, before narrowing, so a huge number cannot wrap into
    // a valid button. 2 becomes 0x112, 15 becomes 0x11f, and 16 is refused.
    if (button < 0 || button > btnLastMouse - btnLeft)
        return std::nullopt;
    return static_cast<std::uint16_t>(btnLeft + button);
}

std::optional<std::int64_t> fromEvdevButton(std::uint16_t evdevCode) {
    if (evdevCode < btnLeft || evdevCode > btnLastMouse)
        return std::nullopt;
    return evdevCode - btnLeft;
}

std::optional<std::uint32_t> mediaKeysym(int keyType) {
    for (const MediaKey& key : mediaKeys) {
        if (key.type == keyType)
            return key.keysym;
    }
    return std::nullopt;
}

std::optional<int> mediaKeyType(std::uint32_t keysym) {
    for (const MediaKey& key : mediaKeys) {
        if (key.keysym == keysym)
            return key.type;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> mediaEvdev(int keyType) {
    for (const MediaKey& key : mediaKeys) {
        if (key.type == keyType)
            return key.evdev;
    }
    return std::nullopt;
}

std::optional<MediaKeyPress> mediaKeyToPost(const InputEvent& event) {
    if (event.subtype != 8)
        return std::nullopt;
    const int keyType = static_cast<int>((event.data1 >> 16) & 0xFFFF);
    const int state = static_cast<int>((event.data1 >> 8) & 0xFF);
    if (keyType == powerKeyType)
        return std::nullopt;
    if (state != mediaKeyDown && state != mediaKeyUp)
        return std::nullopt;
    return MediaKeyPress{keyType, state == mediaKeyDown};
}

} // namespace tw::EvdevKeyTable
