#pragma once

#include "edgeswitch.h"
#include "inputevent.h"

#include <functional>
#include <vector>

namespace tw {

// The platform's view of this machine's own pointer at the desktop's outer edge: it reports
// each motion of the mouse that pushes the pointer against one of the watched segments.
class EdgeWatch {
  public:
    struct Push {
        Point at;
        double dx = 0;
        double dy = 0;
        bool buttonHeld = false;
    };

    virtual ~EdgeWatch() = default;

    // False where the desktop does not let the program see the pointer at its edge.
    virtual bool available() const = 0;
    // Replaces the watched segments; none watches nothing.
    virtual void watch(const std::vector<EdgeSwitch::Segment>& segments, EdgeSwitch::Side side) = 0;

    std::function<void(const Push&)> onPush;
    // The displays changed: the segments to watch are no longer where they were.
    std::function<void()> onDisplaysChanged;
};

} // namespace tw
