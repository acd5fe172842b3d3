/*
 * Finds the desktop's outer edge on one side, adds up how far the mouse pushes against it, and
 * converts between a place on that edge and a fraction of its length. Every such question goes
 * through edgeOf, which works from a list of display rectangles. push uses the list last stored by
 * setSide or segments, while entryPoint asks the platform afresh. A push builds up over several
 * calls and is dropped when the pointer leaves the stretch, turns back, pauses too long or has a
 * button held.
 */
#include "edgeswitch.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// True when crossing means moving along x; y then runs along the edge. For above and below the two
// swap roles.
bool horizontal(EdgeSwitch::Side side) {
    switch (side) {
    case EdgeSwitch::Side::left:
    case EdgeSwitch::Side::right:
        return true;
    case EdgeSwitch::Side::above:
    case EdgeSwitch::Side::below:
        return false;
    }
    return true;
}

// True where the outer edge has the largest coordinate, y growing downwards; false where it has
// the smallest.
bool outward(EdgeSwitch::Side side) {
    switch (side) {
    case EdgeSwitch::Side::right:
    case EdgeSwitch::Side::below:
        return true;
    case EdgeSwitch::Side::left:
    case EdgeSwitch::Side::above:
        return false;
    }
    return true;
}

} // namespace

EdgeSwitch::EdgeSwitch(EventServices& events, const Clock& clock, Tuning tuning)
    : events_(events), clock_(clock), tuning_(tuning) {}

EdgeSwitch::Side EdgeSwitch::opposite(Side side) {
    switch (side) {
    case Side::left:
        return Side::right;
    case Side::right:
        return Side::left;
    case Side::above:
        return Side::below;
    case Side::below:
        return Side::above;
    }
    return side;
}

// Resets as well, so distance gathered against the old side doesn't count towards the new one.
void EdgeSwitch::setSide(std::optional<Side> side) {
    side_ = side;
    displays_ = side ? events_.activeDisplayBounds() : std::vector<Rect>{};
    reset();
}

std::optional<EdgeSwitch::Edge> EdgeSwitch::edgeOf(const std::vector<Rect>& displays,
                                                   Side side) const {
    if (displays.empty())
        return std::nullopt;
    const bool across = horizontal(side);
    const bool far = outward(side);
    // Each display's side facing out, as (position of its edge, span along it).
    struct Side1 {
        double at;
        double from;
        double to;
    };
    std::vector<Side1> sides;
    for (const Rect& d : displays) {
        if (d.width <= 0 || d.height <= 0)
            continue;
        // A 1920 by 1080 display at the origin gives at = 1920 with span 0 to 1080 for right, and
        // at = 0 with the same span for left.
        const double at = across ? (far ? d.x + d.width : d.x) : (far ? d.y + d.height : d.y);
        sides.push_back(across ? Side1{at, d.y, d.y + d.height} : Side1{at, d.x, d.x + d.width});
    }
    if (sides.empty())
        return std::nullopt;
    const auto outer = far ? std::max_element(sides.begin(), sides.end(),
                                              [](auto& a, auto& b) { return a.at < b.at; })
                           : std::min_element(sides.begin(), sides.end(),
                                              [](auto& a, auto& b) { return a.at < b.at; });
    const double at = outer->at;
    std::vector<std::pair<double, double>> spans;
    for (const Side1& s : sides) {
        // Displays that end short of the outermost line add nothing: with right edges at 1920 and
        // 3840, only the second counts.
        if (s.at == at)
            spans.emplace_back(s.from, s.to);
    }
    std::sort(spans.begin(), spans.end());
    // Displays that meet along the edge make one stretch; its ends are the corners.
    std::vector<std::pair<double, double>> merged;
    // Sorting by start makes the last merged span the only one to compare with. 0 to 1080 and 1080
    // to 2160 become one; 0 to 1080 and 1200 to 2000 stay apart.
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    Edge edge;
    // Past the desktop: right and below it is the first pixel outside, left and above the
    // line of the first pixel inside (the platform's barrier convention).
    edge.line = at;
    // The extent includes gaps and corners, so fractions are measured over more than the
    // stretches.
    edge.start = merged.front().first;
    edge.end = merged.back().second;
    for (const auto& [from, to] : merged) {
        // With a margin of 24, 0 to 1080 shrinks to 24 to 1056, and a span of 48 or less gives no
        // stretch.
        if (to - from > 2 * tuning_.cornerMargin)
            edge.stretches.push_back({at, from + tuning_.cornerMargin, to - tuning_.cornerMargin});
    }
    return edge;
}

std::vector<EdgeSwitch::Segment> EdgeSwitch::segments() {
    if (!side_)
        return {};
    // Stored as well as used, so later pushes are judged against the same displays as the returned
    // segments.
    displays_ = events_.activeDisplayBounds();
    const std::optional<Edge> edge = edgeOf(displays_, *side_);
    return edge ? edge->stretches : std::vector<Segment>{};
}

std::optional<double> EdgeSwitch::push(Point at, double dx, double dy, bool buttonHeld) {
    const std::optional<Edge> edge = side_ ? edgeOf(displays_, *side_) : std::nullopt;
    if (!edge || buttonHeld) {
        reset();
        return std::nullopt;
    }
    const bool across = horizontal(*side_);
    const bool far = outward(*side_);
    const double position = across ? at.x : at.y;
    const double along = across ? at.y : at.x;
    // On the edge: the last pixel inside the desktop.
    const double inside = far ? edge->line - 1 : edge->line;
    // With the line at 1920, inside is 1919: a pointer at 1919.6 is on the edge, one at 1918.9 is
    // not.
    const bool onEdge = std::abs(std::floor(position) - inside) < 1;
    const bool inStretch =
        std::any_of(edge->stretches.begin(), edge->stretches.end(),
                    [&](const Segment& s) { return along >= s.from && along < s.to; });
    // The sign is flipped for left and above, so positive always means out of the desktop.
    const double motion = (across ? dx : dy) * (far ? 1 : -1);
    if (!onEdge || !inStretch || motion <= 0) {
        // Motion along the edge keeps the push; any other motion ends it.
        if (!onEdge || !inStretch || motion < 0)
            reset();
        return std::nullopt;
    }
    const double now = clock_.now();
    if (pushed_ > 0 && now - lastPush_ > tuning_.pushPause)
        pushed_ = 0;
    pushed_ += motion;
    lastPush_ = now;
    // With a distance of 30, motions of 12, 10 and 9 add up to 31 and cross on the third.
    if (pushed_ < tuning_.pushDistance)
        return std::nullopt;
    // The next crossing has to build up the full distance again.
    reset();
    const double length = edge->end - edge->start;
    return std::clamp((along - edge->start) / length, 0.0, 1.0);
}

std::optional<Point> EdgeSwitch::entryPoint(Side side, double fraction) {
    const std::vector<Rect> displays = events_.activeDisplayBounds();
    const std::optional<Edge> edge = edgeOf(displays, side);
    // A NaN would pass through clamp unchanged, so it is refused here.
    if (!edge || !std::isfinite(fraction))
        return std::nullopt;
    const double length = edge->end - edge->start;
    // The end is one past the last pixel: on 0 to 1080, fraction 1 gives 1079, not 1080.
    const double along =
        std::min(edge->start + std::clamp(fraction, 0.0, 1.0) * length, edge->end - 1);
    const double inside = outward(side) ? edge->line - 1 : edge->line;
    const Point wanted =
        horizontal(side) ? Point{inside, std::floor(along)} : Point{std::floor(along), inside};
    // A gap between displays along the edge: the nearest point of a display.
    for (const Rect& d : displays) {
        if (d.contains(wanted))
            return wanted;
    }
    Point best = wanted;
    double bestDistance = -1;
    // Clamps the point into each display and keeps the closest; on a tie the earlier display wins.
    // Between spans 0 to 1080 and 1200 to 2000, 1150 is 71 from 1079 but 50 from 1200, so the
    // pointer enters at 1200.
    for (const Rect& d : displays) {
        const Point p{std::clamp(wanted.x, d.x, d.x + d.width - 1),
                      std::clamp(wanted.y, d.y, d.y + d.height - 1)};
        const double distance = std::hypot(p.x - wanted.x, p.y - wanted.y);
        if (bestDistance < 0 || distance < bestDistance) {
            best = p;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace tw
