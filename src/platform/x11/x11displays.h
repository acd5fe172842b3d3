#pragma once

#include "input/inputevent.h"

#include <vector>

namespace tw {

class X11Connection;
struct X11Devices;

// The monitors RandR lists, the primary one first; the whole screen without RandR 1.5.
class X11Displays {
  public:
    X11Displays(X11Connection& connection, const X11Devices& devices);
    std::vector<Rect> activeDisplayBounds();

  private:
    X11Connection& connection_;
    const X11Devices& devices_;
};

} // namespace tw
