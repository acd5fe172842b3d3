#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// Turns scroll amounts in lines, which may be fractions, into whole wheel clicks: the
// fraction left over is carried into the next amount, per axis, so slow smooth scrolling
// still clicks. For backends that can only post whole clicks (X11 buttons 4 to 7, a
// discrete Wayland axis).
class ScrollRemainder {
  public:
    // More lines than this in one event are no wheel but garbage.
    static constexpr double maxLines = 1000;

    struct Clicks {
        // Positive up (axis 1) and left (axis 2), as on the wire.
        std::int64_t axis1 = 0;
        std::int64_t axis2 = 0;
    };
    // None, and nothing carried, when an amount is not finite or over maxLines.
    std::optional<Clicks> add(double lines1, double lines2);

  private:
    double carry1_ = 0;
    double carry2_ = 0;
};

} // namespace tw
