/*
 * Checks the translation tables between the wire's numbers for keys, buttons and media keys and
 * those of X. No X server is needed, as the calls are plain lookups; X11KeyTable and EvdevKeyTable
 * return an empty optional where there is no counterpart. The tests either walk a range and demand
 * that the way there and back ends at the same number, or compare known pairs. The modifier tests
 * chain two tables: an X keycode becomes a wire code, which ModifierKeys::find() turns into flag
 * bits.
 */
#include "platform/x11/x11keytable.h"

#include "input/inputevent.h"
#include "input/modifierkeys.h"
#include "platform/evdev/evdevkeytable.h"

#include <QTest>

#include <X11/XF86keysym.h>

using namespace tw;

class TestX11KeyTable : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The two loops prove different things. The first shows that no two codes share an X keycode;
    // the second catches a keycode whose code leads back to another one.
    void toXKeycode_everyKey_roundTrips() {
        // Unmapped codes are skipped, so an empty table would pass the loops; the count at the end
        // rules that out.
        int mapped = 0;
        for (int code = 0; code < 0x100; ++code) {
            const auto x = X11KeyTable::toXKeycode(static_cast<std::uint16_t>(code));
            if (!x)
                continue;
            ++mapped;
            // The X protocol has no keycodes below 8.
            QVERIFY(*x >= 8);
            QCOMPARE(X11KeyTable::fromXKeycode(*x), std::optional<std::uint16_t>(code));
        }
        for (int x = 0; x < 256; ++x) {
            if (const auto code = X11KeyTable::fromXKeycode(static_cast<std::uint8_t>(x)))
                QCOMPARE(X11KeyTable::toXKeycode(*code), std::optional<std::uint8_t>(x));
        }
        // Letters, digits, punctuation, ISO/JIS extras, F1-F20, keypad, navigation, modifiers.
        QVERIFY(mapped >= 110);
    }

    // An X keycode is the evdev code plus 8: A is 30 in evdev and so 38 here, and F13 is 183 and
    // so 191. The wire codes follow no such rule, so pairs are listed one by one.
    void toXKeycode_knownKeys_evdevPlusEight_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("xKeycode");
        QTest::newRow("A") << 0x00 << 38;
        QTest::newRow("Q") << 0x0C << 24;
        QTest::newRow("1") << 0x12 << 10;
        QTest::newRow("return") << 0x24 << 36;
        QTest::newRow("escape") << 0x35 << 9;
        QTest::newRow("space") << 0x31 << 65;
        QTest::newRow("section") << 0x0A << 94;
        QTest::newRow("yen") << 0x5D << 132;
        QTest::newRow("F1") << 0x7A << 67;
        QTest::newRow("F12") << 0x6F << 96;
        QTest::newRow("F13") << 0x69 << 191;
        QTest::newRow("F20") << 0x5A << 198;
        QTest::newRow("keypad 0") << 0x52 << 90;
        QTest::newRow("keypad enter") << 0x4C << 104;
        QTest::newRow("left") << 0x7B << 113;
        QTest::newRow("right") << 0x7C << 114;
        QTest::newRow("down") << 0x7D << 116;
        QTest::newRow("up") << 0x7E << 111;
        QTest::newRow("forward delete") << 0x75 << 119;
        QTest::newRow("left command") << 0x37 << 133;
        QTest::newRow("right command") << 0x36 << 134;
        QTest::newRow("left option") << 0x3A << 64;
        QTest::newRow("right option") << 0x3D << 108;
        QTest::newRow("left control") << 0x3B << 37;
        QTest::newRow("right control") << 0x3E << 105;
        QTest::newRow("left shift") << 0x38 << 50;
        QTest::newRow("right shift") << 0x3C << 62;
        QTest::newRow("caps lock") << 0x39 << 66;
    }
    void toXKeycode_knownKeys_evdevPlusEight() {
        QFETCH(int, code);
        QFETCH(int, xKeycode);
        QCOMPARE(X11KeyTable::toXKeycode(static_cast<std::uint16_t>(code)),
                 std::optional<std::uint8_t>(xKeycode));
    }

    void toXKeycode_unknown_none() {
        // 0x7F is inside the range walked above but has no key, while 0xFFFF lies far beyond it.
        QVERIFY(!X11KeyTable::toXKeycode(0x7F));
        QVERIFY(!X11KeyTable::toXKeycode(0xFFFF));
        QVERIFY(!X11KeyTable::fromXKeycode(0));
    }

    // Numbers from 3 on are shifted by 5 to step over the wheel buttons 4 to 7. The highest is
    // 250, which becomes 255, the last number X has for a button.
    void toXButton_wireButtons_bothWays_data() {
        QTest::addColumn<qint64>("button");
        QTest::addColumn<int>("xButton");
        QTest::newRow("left") << qint64(0) << 1;
        QTest::newRow("right") << qint64(1) << 3;
        QTest::newRow("middle") << qint64(2) << 2;
        QTest::newRow("back") << qint64(3) << 8;
        QTest::newRow("forward") << qint64(4) << 9;
        QTest::newRow("fifth") << qint64(5) << 10;
        QTest::newRow("last") << qint64(250) << 255;
    }
    void toXButton_wireButtons_bothWays() {
        QFETCH(qint64, button);
        QFETCH(int, xButton);
        QCOMPARE(X11KeyTable::toXButton(button), std::optional<unsigned>(xButton));
        QCOMPARE(X11KeyTable::fromXButton(static_cast<unsigned>(xButton)),
                 std::optional<std::int64_t>(button));
    }

    void toXButton_outOfRangeAndWheel_none() {
        QVERIFY(!X11KeyTable::toXButton(-1));
        // 251 + 5 would be 256, which no longer fits X's one-byte button number.
        QVERIFY(!X11KeyTable::toXButton(251));
        // X reports wheel clicks as these buttons, so they must not turn into wire buttons.
        for (unsigned wheel = 4; wheel <= 7; ++wheel) {
            QVERIFY(X11KeyTable::isWheelButton(wheel));
            QVERIFY(!X11KeyTable::fromXButton(wheel));
        }
        QVERIFY(!X11KeyTable::fromXButton(0));
    }

    void modifierKeys_xKeycodes_sidesAndFlagBits_data() {
        QTest::addColumn<int>("xKeycode");
        QTest::addColumn<quint64>("deviceIndependent");
        QTest::addColumn<quint64>("side");
        QTest::newRow("right shift")
            << 62 << quint64(EventFlag::shift) << quint64(EventFlag::rightShift);
        QTest::newRow("right control")
            << 105 << quint64(EventFlag::control) << quint64(EventFlag::rightControl);
        QTest::newRow("left command")
            << 133 << quint64(EventFlag::command) << quint64(EventFlag::leftCommand);
        QTest::newRow("left option")
            << 64 << quint64(EventFlag::option) << quint64(EventFlag::leftOption);
        // Caps Lock exists once on the keyboard and so has no side bit.
        QTest::newRow("caps lock") << 66 << quint64(EventFlag::capsLock) << quint64(0);
    }
    void modifierKeys_xKeycodes_sidesAndFlagBits() {
        QFETCH(int, xKeycode);
        QFETCH(quint64, deviceIndependent);
        QFETCH(quint64, side);
        const auto code = X11KeyTable::fromXKeycode(static_cast<std::uint8_t>(xKeycode));
        QVERIFY(code);
        const ModifierKeys::Key* key = ModifierKeys::find(*code);
        QVERIFY(key);
        QCOMPARE(key->keyCode, *code);
        QCOMPARE(key->deviceIndependent, deviceIndependent);
        QCOMPARE(key->side, side);
    }

    void modifierKeys_letter_none() {
        QVERIFY(!ModifierKeys::find(*X11KeyTable::fromXKeycode(38)));
    }

    void mediaKeysym_keyTypes_xKeysymsBothWays() {
        QCOMPARE(EvdevKeyTable::mediaKeysym(0),
                 std::optional<std::uint32_t>(XF86XK_AudioRaiseVolume));
        QCOMPARE(EvdevKeyTable::mediaKeysym(7), std::optional<std::uint32_t>(XF86XK_AudioMute));
        QCOMPARE(EvdevKeyTable::mediaKeysym(16), std::optional<std::uint32_t>(XF86XK_AudioPlay));
        // The power key is a known type with no keysym, which matches the refusal to post it.
        QVERIFY(!EvdevKeyTable::mediaKeysym(EvdevKeyTable::powerKeyType));
        // Each type listed needs a keysym, because the result is dereferenced before the way back
        // is tried.
        for (int type : {0, 1, 2, 3, 7, 16, 17, 18, 19, 20})
            QCOMPARE(EvdevKeyTable::mediaKeyType(*EvdevKeyTable::mediaKeysym(type)),
                     std::optional<int>(type));
    }
};

QTEST_GUILESS_MAIN(TestX11KeyTable)
#include "tst_x11keytable.moc"
