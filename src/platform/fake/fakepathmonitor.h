#pragma once

#include "link/pathmonitor.h"

#include <utility>

namespace tw {

// A path monitor whose reports the test pushes by hand.
class FakePathMonitor final : public PathMonitor {
  public:
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    void start() override { started = true; }
    void cancel() override { cancelled = true; }

    // Delivers the report as the real monitor would, if started and not cancelled.
    void report(const Path& path) {
        if (started && !cancelled && handler_)
            handler_(path);
    }

    bool hasHandler() const { return static_cast<bool>(handler_); }

    bool started = false;
    bool cancelled = false;

  private:
    Handler handler_;
};

} // namespace tw
