#pragma once

#include "eventservices.h"
#include "inputevent.h"

#include "core/clock.h"

#include <optional>
#include <vector>

namespace tw {

// Decides when a pointer pushed against the outer edge of the desktop crosses to the other
// machine, and where a pointer that comes from there enters. The edge is the side of the
// union of the displays that lies furthest out on the chosen side; an edge between two
// displays never counts, nor the stretch near the ends of the edge.
class EdgeSwitch {
  public:
    enum class Side { left, right, above, below };

    // A stretch of the outer edge where a push counts, on the line just outside the
    // desktop (x for left and right, y for above and below), from `from` to `to`.
    struct Segment {
        double line = 0;
        double from = 0;
        double to = 0;
        bool operator==(const Segment&) const = default;
    };

    struct Tuning {
        // Close buttons, hot corners and menus sit in the corners; a push there stays.
        double cornerMargin = 24;
        // Motion against the edge the mouse must make before it crosses. A distance, not a
        // dwell: a quick, deliberate flick crosses at once, while a pointer slid to the edge
        // to reach a scroll bar stops there.
        double pushDistance = 30;
        // A push that pauses longer than this starts over.
        double pushPause = 0.5;
    };

    EdgeSwitch(EventServices& events, const Clock& clock, Tuning tuning);
    EdgeSwitch(EventServices& events, const Clock& clock) : EdgeSwitch(events, clock, Tuning{}) {}

    static Side opposite(Side side);

    // None turns crossing off. Reads the displays again: pushes, which come with every
    // motion while driven, use what was read then.
    void setSide(std::optional<Side> side);
    std::optional<Side> side() const { return side_; }

    // Where pushes count, for the platform's watch; displays are read again each time.
    std::vector<Segment> segments();

    // The pointer, now at `at`, was moved by (dx, dy) by the mouse, the edge having stopped
    // it or not. The fraction along the edge where it crosses, or none.
    std::optional<double> push(Point at, double dx, double dy, bool buttonHeld);
    // Starts any push over.
    void reset() { pushed_ = 0; }

    // The point of the edge on `side` at `fraction` (0 to 1), inside the desktop.
    std::optional<Point> entryPoint(Side side, double fraction);

  private:
    struct Edge {
        // The first coordinate past the desktop on this side, and the edge's extent.
        double line = 0;
        double start = 0;
        double end = 0;
        std::vector<Segment> stretches;
    };
    std::optional<Edge> edgeOf(const std::vector<Rect>& displays, Side side) const;

    EventServices& events_;
    const Clock& clock_;
    const Tuning tuning_;
    std::optional<Side> side_;
    std::vector<Rect> displays_;
    double pushed_ = 0;
    double lastPush_ = 0;
};

} // namespace tw
