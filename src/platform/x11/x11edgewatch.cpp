/*
 * Reports pushes against a desktop edge by placing pointer barriers along it and turning the
 * server's barrier hits into onPush calls. The constructor opens the connection, checks the
 * extensions and selects events; only then does watch place barriers, replacing those of the call
 * before. Events are handled when the socket becomes readable, and before the event loop blocks if
 * Xlib has queued some already. Changes of the monitors reach onDisplaysChanged, while the
 * barriers stay where they are until the next watch.
 */
#include "x11edgewatch.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/extensions/Xfixes.h>

#include <cmath>

namespace tw {

// A failed check returns early and leaves available_ false, which makes watch do nothing. RandR is
// the exception: without it, pushes still work and only its change events are missing.
X11EdgeWatch::X11EdgeWatch(const QByteArray& displayName, bool onWayland) {
    if (onWayland)
        return;
    display_.reset(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    dpy_ = display_.get();
    if (!dpy_)
        return;
    root_ = DefaultRootWindow(dpy_);
    int event = 0;
    int error = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &event, &error))
        return;
    // The two numbers go in as the version this client speaks and come back as the one the server
    // agrees to.
    int major = 2;
    int minor = 3;
    if (XIQueryVersion(dpy_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 3))
        return;
    int fixesMajor = 5;
    int fixesMinor = 0;
    if (!XFixesQueryExtension(dpy_, &event, &error) ||
        !XFixesQueryVersion(dpy_, &fixesMajor, &fixesMinor) || fixesMajor < 5)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_BarrierHit);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy_, root_, &mask, 1);
    // Monitors added, moved or made by xrandr --setmonitor move the edge. The server tells of
    // a monitor made by hand only with a ConfigureNotify on the root window.
    XSelectInput(dpy_, root_, StructureNotifyMask);
    int randrError = 0;
    if (XRRQueryExtension(dpy_, &randrEventBase_, &randrError))
        XRRSelectInput(dpy_, root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    else
        randrEventBase_ = -1;
    XFlush(dpy_);
    notifier_ = new QSocketNotifier(ConnectionNumber(dpy_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11EdgeWatch::processPendingEvents);
    // Round trips read events into Xlib's queue without making the socket readable.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            // QLength only looks at Xlib's queue and reads nothing, so asking before each block
            // costs no system call.
            if (QLength(dpy_) > 0)
                processPendingEvents();
        });
    available_ = true;
}

// The barriers go while display_ is still open, since members are destroyed only after this body.
X11EdgeWatch::~X11EdgeWatch() {
    if (dpy_)
        dropBarriers();
}

void X11EdgeWatch::watch(const std::vector<EdgeSwitch::Segment>& segments, EdgeSwitch::Side side) {
    if (!available_)
        return;
    dropBarriers();
    for (const EdgeSwitch::Segment& s : segments) {
        const int line = static_cast<int>(std::lround(s.line));
        const int from = static_cast<int>(std::lround(s.from));
        const int to = static_cast<int>(std::lround(s.to));
        XID barrier = None;
        switch (side) {
        case EdgeSwitch::Side::left:
        case EdgeSwitch::Side::right:
            barrier = XFixesCreatePointerBarrier(dpy_, root_, line, from, line, to, 0, 0, nullptr);
            break;
        case EdgeSwitch::Side::above:
        case EdgeSwitch::Side::below:
            barrier = XFixesCreatePointerBarrier(dpy_, root_, from, line, to, line, 0, 0, nullptr);
            break;
        }
        if (barrier != None)
            barriers_.push_back(barrier);
    }
    XFlush(dpy_);
}

void X11EdgeWatch::dropBarriers() {
    for (const XID barrier : barriers_)
        XFixesDestroyPointerBarrier(dpy_, barrier);
    barriers_.clear();
}

bool X11EdgeWatch::buttonHeld(int deviceId) {
    Window rootReturn = 0;
    Window child = 0;
    double rootX = 0;
    double rootY = 0;
    double winX = 0;
    double winY = 0;
    XIButtonState buttons{};
    XIModifierState mods{};
    XIGroupState group{};
    const Bool ok = XIQueryPointer(dpy_, deviceId, root_, &rootReturn, &child, &rootX, &rootY,
                                   &winX, &winY, &buttons, &mods, &group);
    bool held = false;
    // Buttons 1 to 3 and those past the wheel's 4 to 7; a wheel "button" is never held.
    for (int b = 1; ok && b < buttons.mask_len * 8; ++b) {
        if ((b < 4 || b > 7) && XIMaskIsSet(buttons.mask, b))
            held = true;
    }
    XFree(buttons.mask);
    return held;
}

// Many monitor events in one batch lead to a single onDisplaysChanged, after the queue is empty.
void X11EdgeWatch::processPendingEvents() {
    bool displaysChanged = false;
    while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (randrEventBase_ >= 0 && (event.type == randrEventBase_ + RRScreenChangeNotify ||
                                     event.type == randrEventBase_ + RRNotify)) {
            // Xlib caches the screen's size and learns of a change only through this call.
            XRRUpdateConfiguration(&event);
            displaysChanged = true;
            continue;
        }
        if (event.type == ConfigureNotify) {
            displaysChanged = displaysChanged || event.xconfigure.window == root_;
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ ||
            !XGetEventData(dpy_, cookie))
            continue;
        if (cookie->evtype == XI_BarrierHit) {
            const auto* hit = static_cast<const XIBarrierEvent*>(cookie->data);
            // The push is copied out before the cookie is freed, as hit points into its data. The
            // round trip in buttonHeld may queue more events, which the loop's next XPending
            // finds.
            const Push push{
                {hit->root_x, hit->root_y}, hit->dx, hit->dy, buttonHeld(hit->deviceid)};
            XFreeEventData(dpy_, cookie);
            if (onPush)
                onPush(push);
            continue;
        }
        XFreeEventData(dpy_, cookie);
    }
    if (displaysChanged && onDisplaysChanged)
        onDisplaysChanged();
}

} // namespace tw
