/*
 * Keeps track of the master pointer, warps it, and holds it in place while it is detached from the
 * mouse. The position is cached from device events and warps, and the server is asked only when
 * the cache is empty. Detaching fixes a point, puts barriers round its pixel, and leaves
 * undoDetachedMotion() to warp back after motion that got past them. Cursor hiding is separate and
 * is undone on destruction.
 */
#include <QObject>

#include "x11pointer.h"

#include "x11connection.h"
#include "x11devices.h"

#include <X11/extensions/Xfixes.h>

#include <cmath>

namespace tw {

X11Pointer::X11Pointer(X11Connection& connection, const X11Devices& devices)
    : connection_(connection), devices_(devices) {}

X11Pointer::~X11Pointer() {
    dropBarriers();
    if (cursorHidden_)
        XFixesShowCursor(connection_.display(), connection_.root());
}

std::optional<Point> X11Pointer::location() {
    if (!devices_.haveXi22)
        return std::nullopt;
    Window rootReturn = 0;
    Window child = 0;
    double rootX = 0;
    double rootY = 0;
    double winX = 0;
    double winY = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    const Bool ok =
        XIQueryPointer(connection_.display(), devices_.masterPointer, connection_.root(),
                       &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons, &mods, &group);
    // Xlib allocates the button mask for the caller, so it is freed before the result is looked
    // at.
    XFree(buttons.mask);
    // Waiting for the reply can read events off the socket into the client's queue, where no new
    // socket activity would announce them.
    connection_.scheduleDrain();
    if (!ok)
        return std::nullopt;
    return Point{rootX, rootY};
}

// A failed query leaves known_ empty, so the next call asks the server again; this one returns a
// default Point.
Point X11Pointer::knownLocation() {
    if (!known_)
        known_ = location();
    return known_.value_or(Point{});
}

void X11Pointer::warp(Point location) {
    XIWarpPointer(connection_.display(), devices_.masterPointer, None, connection_.root(), 0, 0, 0,
                  0, location.x, location.y);
    // Recorded without waiting for the server, so that a detach straight after a warp takes this
    // target and needs no round trip.
    known_ = location;
    warpedTo_ = location;
    connection_.flushLater();
}

void X11Pointer::setAttached(bool attached) {
    attached_ = attached;
    // Dropped in both cases, so detaching twice does not leave barriers round the earlier point.
    dropBarriers();
    if (attached) {
        connection_.flushLater();
        return;
    }
    // Right after a warp with no motion since, the pointer is where it was warped to.
    if (warpedTo_)
        detachedAt_ = *warpedTo_;
    else
        detachedAt_ = location().value_or(detachedAt_);
    // The barriers are built from detachedAt_, so it has to be settled first.
    raiseBarriers();
    connection_.flushLater();
}

void X11Pointer::undoDetachedMotion() {
    // Held by the barriers, the pointer is still on its pixel: nothing to undo.
    const bool held = !barriers_.empty() && known_ &&
                      std::floor(known_->x) == std::floor(detachedAt_.x) &&
                      std::floor(known_->y) == std::floor(detachedAt_.y);
    // With no barriers, or no known position, held is false and the warp is made after every
    // motion.
    if (!held)
        warp(detachedAt_);
}

void X11Pointer::raiseBarriers() {
    if (!devices_.haveBarriers || devices_.masterPointer == 0)
        return;
    // Detached at (100.6, 50.2), the box is pixel (100, 50): vertical lines at 100 and 101 running
    // from 49 to 52, horizontal ones at 50 and 51 running from 99 to 102.
    const int x = static_cast<int>(std::floor(detachedAt_.x));
    const int y = static_cast<int>(std::floor(detachedAt_.y));
    // A vertical barrier at x stops motion to the left from x and to the right from x - 1;
    // likewise horizontal ones. Each reaches one pixel past the box.
    const int lines[4][4] = {{x, y - 1, x, y + 2},
                             {x + 1, y - 1, x + 1, y + 2},
                             {x - 1, y, x + 2, y},
                             {x - 1, y + 1, x + 2, y + 1}};
    for (const auto& l : lines) {
        int device = devices_.masterPointer;
        const XID barrier = XFixesCreatePointerBarrier(connection_.display(), connection_.root(),
                                                       l[0], l[1], l[2], l[3], 0, 1, &device);
        if (barrier != None)
            barriers_.push_back(barrier);
    }
}

void X11Pointer::dropBarriers() {
    for (const XID barrier : barriers_)
        XFixesDestroyPointerBarrier(connection_.display(), barrier);
    // An empty list also tells undoDetachedMotion() that nothing holds the pointer.
    barriers_.clear();
}

void X11Pointer::hideCursor() {
    // The flag pairs each hide with one show, however often the callers repeat themselves.
    if (!devices_.haveXFixes || cursorHidden_)
        return;
    XFixesHideCursor(connection_.display(), connection_.root());
    connection_.flush();
    cursorHidden_ = true;
}

void X11Pointer::showCursor() {
    if (!devices_.haveXFixes || !cursorHidden_)
        return;
    XFixesShowCursor(connection_.display(), connection_.root());
    connection_.flush();
    cursorHidden_ = false;
}

} // namespace tw
