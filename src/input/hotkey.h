#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace tw {

// The three roles a shortcut can have, in the order the panel lists them.
enum class HotkeyKind { otherMac, thisMac, separate };

namespace HotkeyKinds {
constexpr std::array<HotkeyKind, 3> allCases{HotkeyKind::otherMac, HotkeyKind::thisMac,
                                             HotkeyKind::separate};
QString rawValue(HotkeyKind kind);
// Exactly the three raw values, case-sensitive.
std::optional<HotkeyKind> fromRawValue(const QString& raw);
} // namespace HotkeyKinds

// The name of a key in the current keyboard layout, or none when it has no printable form.
using KeyLayoutTranslator = std::function<std::optional<QString>(std::uint16_t keyCode)>;

// A key plus the modifiers that must be held with it.
struct Hotkey {
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;

    bool operator==(const Hotkey&) const = default;

    static Hotkey defaultFor(HotkeyKind kind);

    // Compact JSON with exactly "keyCode" and "modifiers".
    QByteArray toJson() const;
    // None unless both members are JSON integers in range; other members are ignored.
    static std::optional<Hotkey> fromJson(const QByteArray& json);

    // The key-cap text: modifier symbols in the fixed order, then the key name.
    QString display(const KeyLayoutTranslator& layout = {}) const;
    // Fixed names first, then the layout's name upper-cased, then "#" and the number.
    static QString keyName(std::uint16_t keyCode, const KeyLayoutTranslator& layout = {});
};

using HotkeyTable = std::map<HotkeyKind, Hotkey>;

HotkeyTable defaultHotkeys();

// The role whose shortcut a key-down with these flags presses, if any.
std::optional<HotkeyKind> matchHotkey(const HotkeyTable& table, std::uint16_t keyCode,
                                      std::uint64_t flags);

} // namespace tw
