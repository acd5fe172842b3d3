/*
 * Converts shortcuts between the forms the program needs: default values, raw role names, JSON,
 * key-cap text and the match against a live key press. Everything here is stateless apart from one
 * constant table of key names. A shortcut matches by exact equality on its modifiers, so a stored
 * Hotkey must hold only bits inside shortcutMask, or it can never be pressed.
 */
#include "hotkey.h"

#include "inputevent.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace tw {

QString HotkeyKinds::rawValue(HotkeyKind kind) {
    switch (kind) {
    case HotkeyKind::otherMac:
        return QStringLiteral("otherMac");
    case HotkeyKind::thisMac:
        return QStringLiteral("thisMac");
    case HotkeyKind::separate:
        return QStringLiteral("separate");
    }
    // Reached only by a value outside the enumerators, and gives a null string.
    return {};
}

std::optional<HotkeyKind> HotkeyKinds::fromRawValue(const QString& raw) {
    // Searches through rawValue, so the names are spelled in one place and both directions agree.
    for (HotkeyKind kind : allCases) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

Hotkey Hotkey::defaultFor(HotkeyKind kind) {
    // All three defaults share these modifiers and differ only in the key, which specialKeys names
    // as right arrow (124), left arrow (123) and Esc (53).
    constexpr std::uint64_t mods = EventFlag::control | EventFlag::option | EventFlag::command;
    switch (kind) {
    case HotkeyKind::otherMac:
        return {124, mods};
    case HotkeyKind::thisMac:
        return {123, mods};
    case HotkeyKind::separate:
        return {53, mods};
    }
    return {};
}

HotkeyTable defaultHotkeys() {
    HotkeyTable table;
    for (HotkeyKind kind : HotkeyKinds::allCases)
        table[kind] = Hotkey::defaultFor(kind);
    return table;
}

QByteArray Hotkey::toJson() const {
    nlohmann::json j;
    j["keyCode"] = keyCode;
    j["modifiers"] = modifiers;
    return QByteArray::fromStdString(j.dump());
}

std::optional<Hotkey> Hotkey::fromJson(const QByteArray& json) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of throwing.
    const auto j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto code = j.find("keyCode");
    const auto mods = j.find("modifiers");
    if (code == j.end() || mods == j.end())
        return std::nullopt;
    // Negative numbers parse as signed integers, numbers beyond 2^64-1 as floats: both refused.
    if (!code->is_number_unsigned() || !mods->is_number_unsigned())
        return std::nullopt;
    const auto keyCode = code->get<std::uint64_t>();
    // Checked at 64 bits before narrowing: 65535 is accepted, while 65536 would otherwise wrap to
    // key code 0.
    if (keyCode > 0xFFFF)
        return std::nullopt;
    return Hotkey{static_cast<std::uint16_t>(keyCode), mods->get<std::uint64_t>()};
}

namespace {

const std::unordered_map<std::uint16_t, QString>& specialKeys() {
    // Built once, thread-safe by the rules of function-local statics.
    static const std::unordered_map<std::uint16_t, QString> table{
        {53, QStringLiteral("Esc")},     {49, QStringLiteral("Space")},
        {36, QStringLiteral("\u21A9")},  {48, QStringLiteral("\u21E5")},
        {51, QStringLiteral("\u232B")},  {117, QStringLiteral("\u2326")},
        {123, QStringLiteral("\u2190")}, {124, QStringLiteral("\u2192")},
        {125, QStringLiteral("\u2193")}, {126, QStringLiteral("\u2191")},
        {115, QStringLiteral("\u2196")}, {119, QStringLiteral("\u2198")},
        {116, QStringLiteral("\u21DE")}, {121, QStringLiteral("\u21DF")},
        {122, QStringLiteral("F1")},     {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},      {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},      {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},      {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},     {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},    {111, QStringLiteral("F12")},
    };
    return table;
}

} // namespace

QString Hotkey::keyName(std::uint16_t keyCode, const KeyLayoutTranslator& layout) {
    const auto& special = specialKeys();
    if (auto it = special.find(keyCode); it != special.end())
        return it->second;
    if (layout) {
        // An empty name counts as no name, so the result is never blank. Without a layout, key
        // code 200 reads "#200".
        if (auto name = layout(keyCode); name && !name->isEmpty())
            return name->toUpper();
    }
    return QStringLiteral("#") + QString::number(keyCode);
}

QString Hotkey::display(const KeyLayoutTranslator& layout) const {
    QString text;
    // The symbols are appended in code order, whatever the bit values. The default for otherMac,
    // 124 with Control, Option and Command, reads "⌃⌥⌘→".
    if (modifiers & EventFlag::control)
        text += QStringLiteral("\u2303");
    if (modifiers & EventFlag::option)
        text += QStringLiteral("\u2325");
    if (modifiers & EventFlag::shift)
        text += QStringLiteral("\u21E7");
    if (modifiers & EventFlag::command)
        text += QStringLiteral("\u2318");
    return text + keyName(keyCode, layout);
}

std::optional<HotkeyKind> matchHotkey(const HotkeyTable& table, std::uint16_t keyCode,
                                      std::uint64_t flags) {
    // Drops side bits, Caps Lock and the like. Control, Option and Command with Caps Lock on are
    // 0x1D0000, which masks to 0x1C0000 and still matches, but an added Shift gives 0x1E0000 and
    // does not.
    const std::uint64_t masked = flags & EventFlag::shortcutMask;
    // The map is ordered by role, so when two roles share a shortcut the earlier enumerator wins.
    for (const auto& [kind, hotkey] : table) {
        if (hotkey.keyCode == keyCode && hotkey.modifiers == masked)
            return kind;
    }
    return std::nullopt;
}

} // namespace tw
