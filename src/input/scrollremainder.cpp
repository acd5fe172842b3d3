/*
 * Adds scroll amounts to a carry per axis and takes off the whole clicks.
 */
#include "scrollremainder.h"

#include <cmath>

namespace tw {

std::optional<ScrollRemainder::Clicks> ScrollRemainder::add(double lines1, double lines2) {
    if (!std::isfinite(lines1) || !std::isfinite(lines2) || std::abs(lines1) > maxLines ||
        std::abs(lines2) > maxLines)
        return std::nullopt;
    carry1_ += lines1;
    carry2_ += lines2;
    // Truncates toward zero: a carry of -1.5 gives -1 click and keeps -0.5.
    const double clicks1 = std::trunc(carry1_);
    const double clicks2 = std::trunc(carry2_);
    carry1_ -= clicks1;
    carry2_ -= clicks2;
    return Clicks{static_cast<std::int64_t>(clicks1), static_cast<std::int64_t>(clicks2)};
}

} // namespace tw
