#pragma once

#include <functional>

namespace tw {

// Tells when the machine has woken from sleep.
class WakeMonitor {
  public:
    virtual ~WakeMonitor() = default;
    virtual void setHandler(std::function<void()> handler) = 0;
};

} // namespace tw
