#include "platform/evdev/evdevkeytable.h"

#include <QTest>

using namespace tw;

class TestEvdevKeyTable : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void toEvdev_everyKey_roundTrips() {
        int mapped = 0;
        // Codes without a mapping are skipped. Two codes sharing one evdev code would fail here,
        // since fromEvdev can give back only one of them.
        for (int code = 0; code < 0x100; ++code) {
            const auto evdev = EvdevKeyTable::toEvdev(static_cast<std::uint16_t>(code));
            if (!evdev)
                continue;
            ++mapped;
            QCOMPARE(EvdevKeyTable::fromEvdev(*evdev), std::optional<std::uint16_t>(code));
        }
        // Guards the loop above, which would pass without a single comparison if the table were
        // empty.
        QVERIFY(mapped >= 110);
        QVERIFY(!EvdevKeyTable::fromEvdev(0));
        QVERIFY(!EvdevKeyTable::fromEvdev(0xFFFF));
        QVERIFY(!EvdevKeyTable::toEvdev(0xFFFF));
    }

    void toEvdevButton_wireButtons_bothWays_data() {
        // The rows follow evdev = 0x110 + button, so button 15 is 0x11f.
        QTest::addColumn<qint64>("button");
        QTest::addColumn<int>("evdev");
        QTest::newRow("left") << qint64(0) << 0x110;
        QTest::newRow("right") << qint64(1) << 0x111;
        QTest::newRow("middle") << qint64(2) << 0x112;
        QTest::newRow("back (side)") << qint64(3) << 0x113;
        QTest::newRow("forward (extra)") << qint64(4) << 0x114;
        QTest::newRow("last mouse button") << qint64(15) << 0x11f;
    }
    void toEvdevButton_wireButtons_bothWays() {
        QFETCH(qint64, button);
        QFETCH(int, evdev);
        QCOMPARE(EvdevKeyTable::toEvdevButton(button), std::optional<std::uint16_t>(evdev));
        QCOMPARE(EvdevKeyTable::fromEvdevButton(static_cast<std::uint16_t>(evdev)),
                 std::optional<std::int64_t>(button));
    }

    // Tests the values just outside both ends: buttons 0 to 15 are valid, so -1 and 16 are not,
    // and likewise 0x10f and 0x120 around 0x110 to 0x11f.
    void toEvdevButton_outOfRange_none() {
        QVERIFY(!EvdevKeyTable::toEvdevButton(-1));
        QVERIFY(!EvdevKeyTable::toEvdevButton(16));
        QVERIFY(!EvdevKeyTable::fromEvdevButton(0x10f));
        QVERIFY(!EvdevKeyTable::fromEvdevButton(0x120));
    }

    void mediaKeyToPost_data() {
        QTest::addColumn<int>("subtype");
        QTest::addColumn<int>("keyType");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("posted"); // -1 nothing, 0 release, 1 press
        QTest::newRow("volume up pressed") << 8 << 0 << 0x0A << 1;
        QTest::newRow("volume up released") << 8 << 0 << 0x0B << 0;
        QTest::newRow("play released") << 8 << 16 << 0x0B << 0;
        QTest::newRow("power pressed: never") << 8 << 6 << 0x0A << -1;
        QTest::newRow("power released: never") << 8 << 6 << 0x0B << -1;
        QTest::newRow("unknown state") << 8 << 0 << 0x0C << -1;
        QTest::newRow("other subtype") << 7 << 0 << 0x0A << -1;
    }
    void mediaKeyToPost() {
        QFETCH(int, subtype);
        QFETCH(int, keyType);
        QFETCH(int, state);
        QFETCH(int, posted);
        const InputEvent event = InputEvent::systemDefinedEvent(
            static_cast<std::int16_t>(subtype), (std::int64_t(keyType) << 16) | (state << 8), 0);
        const auto media = EvdevKeyTable::mediaKeyToPost(event);
        QCOMPARE(media.has_value(), posted >= 0);
        if (media) {
            QCOMPARE(media->keyType, keyType);
            QCOMPARE(media->down, posted == 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestEvdevKeyTable)
#include "tst_evdevkeytable.moc"
