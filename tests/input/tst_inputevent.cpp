#include "input/inputevent.h"

#include <QtTest>

using tw::InputEvent;

// An event's numbered fields: kept in the event up to a handful, spilled beyond that.
class InputEventTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void fieldsReadAcrossKinds() {
        InputEvent e;
        e.setDoubleField(4, -2.75);
        e.setIntegerField(9, 38);
        e.setDoubleField(5, 1e300);
        QCOMPARE(e.integerField(4), -2);
        QCOMPARE(e.doubleField(9), 38.0);
        QCOMPARE(e.integerField(5), 0); // out of range reads as 0
        QCOMPARE(e.integerField(7), 0);
        QVERIFY(!e.hasField(7));
        // Set again with the other kind: one field, the new value.
        e.setIntegerField(4, 6);
        QCOMPARE(e.doubleField(4), 6.0);
        e.setDoubleField(9, 0.5);
        QCOMPARE(e.integerField(9), 0);
        QCOMPARE(e.doubleField(9), 0.5);
    }

    void manyFieldsSpillAndCompareAsASet() {
        InputEvent forward;
        InputEvent backward;
        constexpr std::uint32_t count = 30;
        for (std::uint32_t n = 1; n <= count; ++n) {
            forward.setIntegerField(n, n * 10);
            backward.setIntegerField(count + 1 - n, (count + 1 - n) * 10);
        }
        for (std::uint32_t n = 1; n <= count; ++n) {
            QCOMPARE(forward.integerField(n), std::int64_t(n * 10));
            QCOMPARE(backward.integerField(n), std::int64_t(n * 10));
        }
        QVERIFY(forward == backward);
        InputEvent copy = forward;
        QVERIFY(copy == forward);
        copy.setDoubleField(count, 300.0); // same number, other kind
        QVERIFY(!(copy == forward));
        copy = forward;
        copy.setIntegerField(count + 1, 0); // one more field
        QVERIFY(!(copy == forward));
        InputEvent fewer;
        fewer.setIntegerField(1, 10);
        QVERIFY(!(fewer == forward));
    }
};

QTEST_GUILESS_MAIN(InputEventTest)
#include "tst_inputevent.moc"
