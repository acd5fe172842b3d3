#pragma once

#include <QElapsedTimer>

namespace tw {

// Seconds on a clock that never steps back; tests pass one they move by hand.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class SteadyClock final : public Clock {
  public:
    SteadyClock() { timer_.start(); }
    double now() const override { return static_cast<double>(timer_.nsecsElapsed()) / 1e9; }

  private:
    QElapsedTimer timer_;
};

} // namespace tw
