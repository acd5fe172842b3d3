/*
 * Checks EdgeSwitch, which decides when pushing the pointer against an outer edge of the displays
 * crosses over, and where a pointer entering through a side lands. Each check gives a fake event
 * service its display rectangles, hands it with a hand-driven clock to a new EdgeSwitch and
 * compares the answers. Pushes are scripted as lists of motions with their own delays, so both
 * distance and time are under control. Positions along an edge are fractions of its span, so
 * desktops of different sizes can agree on one place.
 */
#include "fake/fakeeventservices.h"
#include "input/edgeswitch.h"

#include "manualclock.h"

#include <QTest>

#include <optional>

using namespace tw;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

using Side = EdgeSwitch::Side;

struct Motion {
    Point at;
    double dx = 0;
    double dy = 0;
    bool button = false;
    // Time the clock moves on before this motion is delivered, not after it.
    double after = 0.01;
};

const std::vector<Rect> oneDisplay{{0, 0, 1000, 800}};
// Side by side, the right one taller and lower: the edge between them never counts.
const std::vector<Rect> twoDisplays{{0, 100, 1000, 800}, {1000, 0, 600, 1200}};

} // namespace

// These come after the unnamed namespace because the macro has to stand at global scope and Motion
// must be declared by then.
Q_DECLARE_METATYPE(std::vector<Rect>)
Q_DECLARE_METATYPE(std::vector<Motion>)
Q_DECLARE_METATYPE(Point)

class TestEdgeSwitch : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void push_data() {
        QTest::addColumn<std::vector<Rect>>("displays");
        QTest::addColumn<int>("side");
        QTest::addColumn<std::vector<Motion>>("motions");
        QTest::addColumn<std::optional<double>>("crossesAt");
        // Repeats one identical motion with the default delay, so the distances of a row add up:
        // three times 10 is 30, which crosses, while two times 10 is 20, which doesn't.
        const auto push = [](Point at, double dx, double dy, int times, bool button = false) {
            return std::vector<Motion>(static_cast<std::size_t>(times), Motion{at, dx, dy, button});
        };
        const int right = static_cast<int>(Side::right);
        // The expected fraction is the position along the edge: 200 of 800 is 0.25.
        QTest::newRow("right edge, pushed far enough")
            << oneDisplay << right << push({999, 200}, 10, 0, 3) << std::optional(0.25);
        QTest::newRow("right edge, pushed too little")
            << oneDisplay << right << push({999, 200}, 10, 0, 2) << std::optional<double>();
        QTest::newRow("one hard flick crosses")
            << oneDisplay << right << push({999, 400}, 40, 0, 1) << std::optional(0.5);
        QTest::newRow("left edge") << oneDisplay << static_cast<int>(Side::left)
                                   << push({0, 600}, -15, 0, 2) << std::optional(0.75);
        QTest::newRow("top edge") << oneDisplay << static_cast<int>(Side::above)
                                  << push({100, 0}, 0, -30, 1) << std::optional(0.1);
        QTest::newRow("bottom edge") << oneDisplay << static_cast<int>(Side::below)
                                     << push({900, 799}, 0, 30, 1) << std::optional(0.9);
        QTest::newRow("other side's edge") << oneDisplay << static_cast<int>(Side::left)
                                           << push({999, 200}, 10, 0, 5) << std::optional<double>();
        // Both ends of an edge are dead. With the 24 cut off in segments_outerEdgeWithoutCorners,
        // this edge counts from 24 to 776, so 20 and 790 fall outside.
        QTest::newRow("near the top corner")
            << oneDisplay << right << push({999, 20}, 10, 0, 5) << std::optional<double>();
        QTest::newRow("near the bottom corner")
            << oneDisplay << right << push({999, 790}, 10, 0, 5) << std::optional<double>();
        QTest::newRow("button held: a drag")
            << oneDisplay << right << push({999, 200}, 10, 0, 5, true) << std::optional<double>();
        QTest::newRow("not on the edge")
            << oneDisplay << right << push({990, 200}, 10, 0, 5) << std::optional<double>();
        // x = 999 is the last column of the left display, but the right one goes on at x = 1000,
        // so this isn't an outer edge.
        QTest::newRow("edge between two displays")
            << twoDisplays << static_cast<int>(Side::right) << push({999, 300}, 10, 0, 5)
            << std::optional<double>();
        // The fraction is measured on the display that owns the edge, here from y = 100 to 900:
        // (500 - 100) / 800 = 0.5. Over the full height of 1200 it would be about 0.42.
        QTest::newRow("left edge of two displays, only the left one's")
            << twoDisplays << static_cast<int>(Side::left) << push({0, 500}, -30, 0, 1)
            << std::optional(0.5);
        QTest::newRow("right edge of two displays: the fraction of the outer one")
            << twoDisplays << right << push({1599, 300}, 30, 0, 1) << std::optional(0.25);
        std::vector<Motion> paused = push({999, 200}, 10, 0, 2);
        // The three motions add up to 30 and would cross, but the wait of 0.6 before the last one
        // drops the first 20.
        paused.push_back({{999, 200}, 10, 0, false, 0.6});
        QTest::newRow("a pause starts the push over")
            << oneDisplay << right << paused << std::optional<double>();
        std::vector<Motion> away = push({999, 200}, 20, 0, 1);
        // The two pushes of 20 alone would reach 40 and cross. Stepping back to x = 990 clears the
        // first, and what follows the return is too little.
        away.push_back({{990, 200}, -9, 0});
        away.push_back({{999, 200}, 9, 0});
        away.push_back({{999, 200}, 20, 0});
        QTest::newRow("leaving the edge starts the push over")
            << oneDisplay << right << away << std::optional<double>();
        std::vector<Motion> along = push({999, 200}, 20, 0, 1);
        // Adds nothing to the push but keeps the first 20, so the final 10 makes 30. The fraction
        // comes from where the push ended: 240 / 800 = 0.3.
        along.push_back({{999, 240}, 0, 40});
        along.push_back({{999, 240}, 10, 0});
        QTest::newRow("sliding along the edge keeps the push")
            << oneDisplay << right << along << std::optional(0.3);
    }
    void push() {
        QFETCH(std::vector<Rect>, displays);
        QFETCH(int, side);
        QFETCH(std::vector<Motion>, motions);
        QFETCH(std::optional<double>, crossesAt);
        FakeEventServices events;
        events.displays = displays;
        ManualClock clock;
        EdgeSwitch edge(events, clock);
        edge.setSide(static_cast<Side>(side));
        std::optional<double> crossed;
        for (const Motion& m : motions) {
            clock.advance(m.after);
            // Runs before each further motion, so a crossing is accepted only from the last one in
            // the list.
            QVERIFY(!crossed);
            crossed = edge.push(m.at, m.dx, m.dy, m.button);
        }
        QCOMPARE(crossed.has_value(), crossesAt.has_value());
        if (crossed)
            QCOMPARE(*crossed, *crossesAt);
    }

    void off_neverCrosses() {
        FakeEventServices events;
        events.displays = oneDisplay;
        ManualClock clock;
        EdgeSwitch edge(events, clock);
        // A push of 40 at this very spot crosses once the right side is set, so it is the missing
        // side that stops 100 here, not the distance.
        QVERIFY(!edge.push({999, 400}, 100, 0, false));
        QVERIFY(edge.segments().empty());
    }

    void segments_outerEdgeWithoutCorners() {
        FakeEventServices events;
        events.displays = {{0, 0, 1000, 800}, {0, 800, 1000, 400}, {1000, 0, 500, 300}};
        ManualClock clock;
        EdgeSwitch edge(events, clock);
        edge.setSide(Side::left);
        // The two stacked displays meet along the edge: one stretch, corners at its ends.
        QCOMPARE(edge.segments(), (std::vector<EdgeSwitch::Segment>{{0, 24, 1176}}));
        // Only the outermost edge at x = 1500 counts, up to 300 - 24 = 276. The stretch at x =
        // 1000 below y = 300 is left out although no display adjoins it.
        edge.setSide(Side::right);
        QCOMPARE(edge.segments(), (std::vector<EdgeSwitch::Segment>{{1500, 24, 276}}));
    }

    void entryPoint_data() {
        QTest::addColumn<std::vector<Rect>>("displays");
        QTest::addColumn<int>("side");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<Point>("expected");
        QTest::newRow("left edge, a quarter down")
            << oneDisplay << static_cast<int>(Side::left) << 0.25 << Point{0, 200};
        // 1.0 of 800 is one past the last row, so the result is held to 799.
        QTest::newRow("right edge, the very bottom")
            << oneDisplay << static_cast<int>(Side::right) << 1.0 << Point{999, 799};
        QTest::newRow("bottom edge, the middle")
            << oneDisplay << static_cast<int>(Side::below) << 0.5 << Point{500, 799};
        QTest::newRow("larger desktop: same fraction")
            << std::vector<Rect>{{0, 0, 2560, 1440}} << static_cast<int>(Side::left) << 0.5
            << Point{0, 720};
        // The span is 300 long and 0.45 of it is 135, in the gap. Row 99 is 36 away and row 200 is
        // 65 away, so the upper display wins.
        QTest::newRow("a gap along the edge: nearest display")
            << std::vector<Rect>{{0, 0, 100, 100}, {0, 200, 100, 100}}
            << static_cast<int>(Side::left) << 0.45 << Point{0, 99};
    }
    void entryPoint() {
        QFETCH(std::vector<Rect>, displays);
        QFETCH(int, side);
        QFETCH(double, fraction);
        QFETCH(Point, expected);
        FakeEventServices events;
        events.displays = displays;
        ManualClock clock;
        EdgeSwitch edge(events, clock);
        // The side is an argument here, so entryPoint works without setSide.
        const std::optional<Point> at = edge.entryPoint(static_cast<Side>(side), fraction);
        QVERIFY(at);
        QCOMPARE(at->x, expected.x);
        QCOMPARE(at->y, expected.y);
    }
};

QTEST_GUILESS_MAIN(TestEdgeSwitch)
#include "tst_edgeswitch.moc"
