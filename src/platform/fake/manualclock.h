#pragma once

#include "core/clock.h"

namespace tw {

// A clock that tests move by hand.
class ManualClock final : public Clock {
  public:
    double now() const override { return now_; }
    void advance(double seconds) { now_ += seconds; }
    void set(double seconds) { now_ = seconds; }

  private:
    double now_ = 1000.0;
};

} // namespace tw
