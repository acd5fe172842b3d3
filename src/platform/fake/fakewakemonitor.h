#pragma once

#include "link/wakemonitor.h"

#include <utility>

namespace tw {

// A wake monitor that the test fires by hand.
class FakeWakeMonitor final : public WakeMonitor {
  public:
    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void fire() {
        if (handler_)
            handler_();
    }
    bool hasHandler() const { return static_cast<bool>(handler_); }

  private:
    std::function<void()> handler_;
};

} // namespace tw
