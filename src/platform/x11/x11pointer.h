#pragma once

#include "input/inputevent.h"
#include "x11handles.h"

#include <optional>
#include <vector>

namespace tw {

class X11Connection;
struct X11Devices;

// The master pointer and the cursor: where the pointer is, warps, hiding the cursor, and
// holding the pointer still while it is detached from the mouse.
class X11Pointer {
  public:
    X11Pointer(X11Connection& connection, const X11Devices& devices);
    ~X11Pointer();

    // Asks the server.
    std::optional<Point> location();
    void warp(Point location);
    // X cannot detach the pointer from the mouse: while detached, every motion of the mouse
    // is followed by a warp back to where the pointer was detached.
    void setAttached(bool attached);
    bool attached() const { return attached_; }
    void hideCursor();
    void showCursor();

    // Where the pointer is, from the device events and this program's warps; none while it is
    // not followed (not grabbed), then the server is asked.
    void followed(Point location) { known_ = location; }
    void forget() { known_.reset(); }
    Point knownLocation();
    // A relative motion came: the pointer is no longer where it was last warped to.
    void moved() { warpedTo_.reset(); }
    // After a motion of the mouse while detached: back where it was detached, unless the
    // barriers kept it there.
    void undoDetachedMotion();

  private:
    void raiseBarriers();
    void dropBarriers();

    X11Connection& connection_;
    const X11Devices& devices_;
    std::optional<Point> known_;
    // The last warp this program made, while no motion came after it.
    std::optional<Point> warpedTo_;
    bool attached_ = true;
    Point detachedAt_;
    // While detached, barriers around the pointer's pixel hold it still against relative
    // motion, so that only motion they do not stop (absolute devices) needs a warp back.
    std::vector<XID> barriers_;
    bool cursorHidden_ = false;
};

} // namespace tw
