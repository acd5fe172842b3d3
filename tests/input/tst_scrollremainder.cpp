/*
 * Checks that fractional scroll amounts add up to whole clicks on two separate axes, with the rest
 * carried to the next call, and that bad amounts are refused.
 */
#include "input/scrollremainder.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace tw;

class TestScrollRemainder : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void add_fractions_carriedIntoWholeClicks() {
        ScrollRemainder r;
        std::int64_t clicks1 = 0;
        std::int64_t clicks2 = 0;
        for (int i = 0; i < 10; ++i) {
            const auto c = r.add(0.25, -0.5);
            // QVERIFY leaves the test on failure, so an empty result is not dereferenced below.
            QVERIFY(c);
            clicks1 += c->axis1;
            clicks2 += c->axis2;
        }
        // Ten times 0.25 is 2.5: two clicks come out and a half stays carried.
        QCOMPARE(clicks1, std::int64_t(2));
        QCOMPARE(clicks2, std::int64_t(-5));
    }

    void add_wholeLines_passThrough() {
        ScrollRemainder r;
        const auto c = r.add(3, -2);
        QVERIFY(c);
        QCOMPARE(c->axis1, std::int64_t(3));
        QCOMPARE(c->axis2, std::int64_t(-2));
    }

    // Amounts of 1000.5 and -1001 are too large in either direction. One bad axis refuses the
    // whole call, even when the other is 0.
    void add_garbage_refusedAndNothingCarried_data() {
        QTest::addColumn<double>("lines1");
        QTest::addColumn<double>("lines2");
        QTest::newRow("over the limit") << 1000.5 << 0.0;
        QTest::newRow("under the limit") << 0.0 << -1001.0;
        QTest::newRow("nan") << std::nan("") << 0.0;
        QTest::newRow("infinite") << 0.0 << std::numeric_limits<double>::infinity();
    }
    void add_garbage_refusedAndNothingCarried() {
        QFETCH(double, lines1);
        QFETCH(double, lines2);
        ScrollRemainder r;
        QVERIFY(r.add(0.5, 0.5));
        QVERIFY(!r.add(lines1, lines2));
        // The half lines carried before are still there, untouched by the refused amount.
        const auto c = r.add(0.5, 0.5);
        QVERIFY(c);
        QCOMPARE(c->axis1, std::int64_t(1));
        QCOMPARE(c->axis2, std::int64_t(1));
    }
};

QTEST_GUILESS_MAIN(TestScrollRemainder)
#include "tst_scrollremainder.moc"
