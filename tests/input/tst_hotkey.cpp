/*
 * Checks how hotkeys are shown, stored as JSON, matched against key events and named by kind. A
 * hotkey is a key code with a modifiers word, and both display and matching look at just four of
 * its bits: control, option, shift and command. Key names that depend on the keyboard come through
 * a translator function, built here from small maps so that no real layout is involved. Where
 * input is refused or nothing matches, the expected answer is an empty optional.
 */
#include "input/hotkey.h"

#include <QTest>

#include <map>

using namespace tw;

using LayoutNames = std::map<std::uint16_t, QString>;
// The alias is needed because the comma in the map's type would split the macro's argument in two.
Q_DECLARE_METATYPE(LayoutNames)
Q_DECLARE_METATYPE(std::optional<tw::Hotkey>)
Q_DECLARE_METATYPE(std::optional<tw::HotkeyKind>)

namespace {
KeyLayoutTranslator layoutOf(const LayoutNames& names) {
    // The map is captured by value, so the translator stays usable after the argument, which may
    // be a temporary, is gone.
    return [names](std::uint16_t code) -> std::optional<QString> {
        if (auto it = names.find(code); it != names.end())
            return it->second;
        // No value at all is a different answer from an empty string, which
        // keyName_emptyTranslation_hashForm covers.
        return std::nullopt;
    };
}
} // namespace

class TestHotkey : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void display_modifiersAndKey_fixedOrderAndName_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::addColumn<LayoutNames>("layout");
        QTest::addColumn<QString>("expected");
        // Both layouts turn 36 into a carriage return, which must not be shown as text: the fixed
        // name goes before the layout. Code 0 differs between them and so proves that the layout
        // is asked.
        const LayoutNames us{{0, QStringLiteral("a")}, {36, QStringLiteral("\r")}};
        const LayoutNames fr{{0, QStringLiteral("q")}, {36, QStringLiteral("\r")}};
        // 0x1C0000 is 0x40000 + 0x80000 + 0x100000, shown as control, option and command. Adding
        // 0x20000 puts shift between option and command.
        QTest::newRow("default otherMac")
            << 124 << quint64(0x1C0000) << us << QStringLiteral("⌃⌥⌘→");
        QTest::newRow("all four") << 124 << quint64(0x1E0000) << us << QStringLiteral("⌃⌥⇧⌘→");
        QTest::newRow("command space") << 49 << quint64(0x100000) << us << QStringLiteral("⌘Space");
        QTest::newRow("return us") << 36 << quint64(0) << us << QStringLiteral("↩");
        QTest::newRow("return fr") << 36 << quint64(0) << fr << QStringLiteral("↩");
        // The layout answers with a small letter, and the name is shown as a capital.
        QTest::newRow("control command A") << 0 << quint64(0x140000) << us << QStringLiteral("⌃⌘A");
        QTest::newRow("french Q") << 0 << quint64(0) << fr << QStringLiteral("Q");
        // A code known to neither the fixed names nor the layout is shown as # with its decimal
        // number.
        QTest::newRow("untranslatable") << 110 << quint64(0x40000) << us << QStringLiteral("⌃#110");
        QTest::newRow("no layout")
            << 0 << quint64(0x80000) << LayoutNames{} << QStringLiteral("⌥#0");
        // 0x10000 isn't one of the four bits, so it leaves no symbol.
        QTest::newRow("caps lock only") << 0 << quint64(0x10000) << us << QStringLiteral("A");
        QTest::newRow("escape") << 53 << quint64(0x1C0000) << us << QStringLiteral("⌃⌥⌘Esc");
    }
    void display_modifiersAndKey_fixedOrderAndName() {
        QFETCH(int, keyCode);
        QFETCH(quint64, modifiers);
        QFETCH(LayoutNames, layout);
        QFETCH(QString, expected);
        const Hotkey hotkey{static_cast<std::uint16_t>(keyCode), modifiers};
        QCOMPARE(hotkey.display(layoutOf(layout)), expected);
    }

    void keyName_noTranslator_hashForm() {
        QCOMPARE(Hotkey::keyName(7), QStringLiteral("#7"));
        // 122 has a fixed name and needs no translator, unlike 7, which falls back to its number.
        QCOMPARE(Hotkey::keyName(122), QStringLiteral("F1"));
    }

    void keyName_emptyTranslation_hashForm() {
        // An empty translation counts as none; otherwise the hotkey would be shown without a key.
        QCOMPARE(Hotkey::keyName(50, layoutOf({{50, QString()}})), QStringLiteral("#50"));
    }

    void fromJson_text_readsOrRefuses_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<Hotkey>>("expected");
        // 1835008 is 0x1C0000 in decimal. Member order doesn't matter.
        QTest::newRow("reordered")
            << QByteArray(R"({"modifiers":1835008,"keyCode":53})")
            << std::optional<Hotkey>(Hotkey::defaultFor(HotkeyKind::separate));
        QTest::newRow("extra member") << QByteArray(R"({"keyCode":1,"modifiers":2,"x":true})")
                                      << std::optional<Hotkey>(Hotkey{1, 2});
        // 2^64 - 1 has no exact double, so the number must be read as an integer to come out
        // right.
        QTest::newRow("largest values")
            << QByteArray(R"({"keyCode":65535,"modifiers":18446744073709551615})")
            << std::optional<Hotkey>(Hotkey{65535, 0xFFFFFFFFFFFFFFFFull});
        QTest::newRow("missing modifiers")
            << QByteArray(R"({"keyCode":53})") << std::optional<Hotkey>();
        QTest::newRow("missing keyCode")
            << QByteArray(R"({"modifiers":0})") << std::optional<Hotkey>();
        // Cut to 16 bits, -1 would become the valid code 65535, so the range has to be checked
        // before narrowing. In the same way 65536 would become key code 0.
        QTest::newRow("negative") << QByteArray(R"({"keyCode":-1,"modifiers":0})")
                                  << std::optional<Hotkey>();
        QTest::newRow("keyCode too big")
            << QByteArray(R"({"keyCode":65536,"modifiers":0})") << std::optional<Hotkey>();
        QTest::newRow("modifiers too big")
            << QByteArray(R"({"keyCode":1,"modifiers":18446744073709551616})")
            << std::optional<Hotkey>();
        // Refused rather than cut to 1.
        QTest::newRow("fraction") << QByteArray(R"({"keyCode":1.5,"modifiers":0})")
                                  << std::optional<Hotkey>();
        QTest::newRow("string") << QByteArray(R"({"keyCode":"1","modifiers":0})")
                                << std::optional<Hotkey>();
        QTest::newRow("array") << QByteArray("[1,2]") << std::optional<Hotkey>();
        QTest::newRow("not json") << QByteArray("keyCode=1") << std::optional<Hotkey>();
        QTest::newRow("empty") << QByteArray() << std::optional<Hotkey>();
    }
    void fromJson_text_readsOrRefuses() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<Hotkey>, expected);
        QCOMPARE(Hotkey::fromJson(json), expected);
    }

    void toJson_default_compactExactText() {
        // The bytes are compared as a whole, so member order and the absence of spaces are part of
        // the rule.
        QCOMPARE(Hotkey::defaultFor(HotkeyKind::otherMac).toJson(),
                 QByteArray(R"({"keyCode":124,"modifiers":1835008})"));
        const Hotkey big{65535, 0xFFFFFFFFFFFFFFFFull};
        // Writing must be as exact as reading, up to the largest values.
        QCOMPARE(Hotkey::fromJson(big.toJson()), std::optional<Hotkey>(big));
    }

    void matchHotkey_flags_exactShortcutModifiers_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<std::optional<HotkeyKind>>("expected");
        // The five extra bits are ignored, but the four that count must match exactly: one too
        // many (0x1E0000) fails just like one too few (0x140000).
        QTest::newRow("with caps lock and side bits")
            << 124 << quint64(0x1C0000 | 0x10000 | 0x100 | 0x8 | 0x800000 | 0x200000)
            << std::optional<HotkeyKind>(HotkeyKind::otherMac);
        QTest::newRow("shift added") << 124 << quint64(0x1E0000) << std::optional<HotkeyKind>();
        QTest::newRow("option missing") << 124 << quint64(0x140000) << std::optional<HotkeyKind>();
        QTest::newRow("escape") << 53 << quint64(0x1C0000)
                                << std::optional<HotkeyKind>(HotkeyKind::separate);
        QTest::newRow("other key") << 125 << quint64(0x1C0000) << std::optional<HotkeyKind>();
    }
    void matchHotkey_flags_exactShortcutModifiers() {
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        QFETCH(std::optional<HotkeyKind>, expected);
        QCOMPARE(matchHotkey(defaultHotkeys(), static_cast<std::uint16_t>(keyCode), flags),
                 expected);
    }

    void matchHotkey_onlyCapsLockModifier_neverMatches() {
        // Leaving out caps lock, this hotkey has no modifier. It must match neither with the bit
        // nor without it, or plain typing of key 0 would set it off.
        const HotkeyTable table{{HotkeyKind::thisMac, Hotkey{0, 0x10000}}};
        QCOMPARE(matchHotkey(table, 0, 0x10000), std::optional<HotkeyKind>());
        QCOMPARE(matchHotkey(table, 0, 0), std::optional<HotkeyKind>());
    }

    void hotkeyKind_rawValue_exactStringsOnly_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<HotkeyKind>>("expected");
        QTest::newRow("otherMac") << QStringLiteral("otherMac")
                                  << std::optional<HotkeyKind>(HotkeyKind::otherMac);
        QTest::newRow("thisMac") << QStringLiteral("thisMac")
                                 << std::optional<HotkeyKind>(HotkeyKind::thisMac);
        QTest::newRow("separate") << QStringLiteral("separate")
                                  << std::optional<HotkeyKind>(HotkeyKind::separate);
        // Letter case and surrounding spaces count; nothing is folded or trimmed.
        QTest::newRow("letter case") << QStringLiteral("OtherMac") << std::optional<HotkeyKind>();
        QTest::newRow("empty") << QString() << std::optional<HotkeyKind>();
        QTest::newRow("spaces") << QStringLiteral(" separate") << std::optional<HotkeyKind>();
    }
    void hotkeyKind_rawValue_exactStringsOnly() {
        QFETCH(QString, raw);
        QFETCH(std::optional<HotkeyKind>, expected);
        QCOMPARE(HotkeyKinds::fromRawValue(raw), expected);
        // The way back gives the same text, so a stored name survives a round trip.
        if (expected)
            QCOMPARE(HotkeyKinds::rawValue(*expected), raw);
    }

    void allCases_order_panelOrder() {
        // Positions matter here: reordering the array fails even with the same kinds in it.
        QCOMPARE(HotkeyKinds::allCases[0], HotkeyKind::otherMac);
        QCOMPARE(HotkeyKinds::allCases[1], HotkeyKind::thisMac);
        QCOMPARE(HotkeyKinds::allCases[2], HotkeyKind::separate);
        QCOMPARE(defaultHotkeys().size(), size_t(3));
        // The three defaults share 0x1C0000 and differ only in key code (124, 123 and 53), so a
        // key event can match at most one of them.
        QCOMPARE(Hotkey::defaultFor(HotkeyKind::thisMac), (Hotkey{123, 0x1C0000}));
    }
};

QTEST_GUILESS_MAIN(TestHotkey)
#include "tst_hotkey.moc"
