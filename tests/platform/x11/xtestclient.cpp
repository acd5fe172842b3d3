#include <QCoreApplication>
#include <QDeadlineTimer>

#include "xtestclient.h"

#include <X11/extensions/XTest.h>

#include <poll.h>

#include <cstring>
#include <string>

namespace tw::test {

namespace {

// Returns -1 when no device has the name; of several with the same name the last one wins.
int deviceIdByName(Display* dpy, const char* name) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &count);
    int id = -1;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(info[i].name, name) == 0)
            id = info[i].deviceid;
    }
    XIFreeDeviceInfo(info);
    return id;
}

// Xlib's default handler ends the process on a protocol error; with this one the test carries on.
int quietErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

XTestClient::XTestClient(const QByteArray& displayName) {
    // A null name makes Xlib use DISPLAY. On failure dpy_ stays null and ok() is false, so callers
    // check ok() before using anything else.
    dpy_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!dpy_)
        return;
    // The handler is shared by the whole process, so it also covers connections opened by the
    // program's own code.
    XSetErrorHandler(quietErrors);
    int event = 0;
    int error = 0;
    XQueryExtension(dpy_, "XInputExtension", &xiOpcode_, &event, &error);
    int major = 2;
    int minor = 2;
    XIQueryVersion(dpy_, &major, &minor);
    markerAtom_ = XInternAtom(dpy_, "TW_TEST_MARKER", False);

    // The XTest device calls take an XDevice from the older XInput interface, opened by the same
    // id. A server without a device of this name leaves the pointer null, which ok() reports.
    if (int id = deviceIdByName(dpy_, "Xvfb keyboard"); id >= 0)
        keyboard_ = XOpenDevice(dpy_, static_cast<XID>(id));
    if (int id = deviceIdByName(dpy_, "Xvfb mouse"); id >= 0)
        mouse_ = XOpenDevice(dpy_, static_cast<XID>(id));

    XSync(dpy_, False);
}

XTestClient::~XTestClient() {
    if (!dpy_)
        return;
    for (XDevice* d : {keyboard_, mouse_}) {
        if (d)
            XCloseDevice(dpy_, d);
    }
    if (window_)
        XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
}

void XTestClient::showWindow() {
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from moving or decorating the window, so it stays at 0, 0 over the
    // whole screen.
    attrs.override_redirect = True;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0,
                            static_cast<unsigned>(DisplayWidth(dpy_, screen)),
                            static_cast<unsigned>(DisplayHeight(dpy_, screen)), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XISetMask(bits, XI_Motion);
    // Selecting on master devices only records an input once; adding the slave devices would
    // report it a second time.
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(dpy_, window_, &mask, 1);
    XSelectInput(dpy_, window_, StructureNotifyMask);
    XMapRaised(dpy_, window_);
    XSync(dpy_, False);
    // Focus can only be given to a viewable window, so this waits for MapNotify, up to about a
    // second (200 times 5 ms).
    for (int i = 0; i < 200; ++i) {
        XEvent e;
        if (XCheckTypedWindowEvent(dpy_, window_, MapNotify, &e))
            break;
        poll(nullptr, 0, 5);
    }
    XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
}

void XTestClient::pump() {
    while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == markerAtom_) {
            markerSeen_ = true;
            Event m;
            m.type = markerEventType;
            events.push_back(m);
            continue;
        }
        if (e.type != GenericEvent || e.xcookie.extension != xiOpcode_)
            continue;
        // The event body is fetched separately and has to be freed once its fields are copied.
        if (!XGetEventData(dpy_, &e.xcookie))
            continue;
        // The cast holds because the key, button and motion events selected in showWindow share
        // this structure.
        const auto* ev = static_cast<const XIDeviceEvent*>(e.xcookie.data);
        Event out;
        out.type = e.xcookie.evtype;
        out.detail = ev->detail;
        out.mods = static_cast<unsigned>(ev->mods.effective);
        out.x = ev->root_x;
        out.y = ev->root_y;
        out.sourceId = ev->sourceid;
        out.flags = ev->flags;
        events.push_back(out);
        XFreeEventData(dpy_, &e.xcookie);
    }
}

bool XTestClient::waitFor(const std::function<bool(const Event&)>& pred, int timeoutMs,
                          const std::function<void()>& idle) {
    QDeadlineTimer deadline(timeoutMs);
    // An index stays valid when pump makes the vector grow, where an iterator would not. Starting
    // at 0 includes events recorded before the call.
    size_t checked = 0;
    for (;;) {
        pump();
        for (; checked < events.size(); ++checked) {
            if (pred(events[checked]))
                return true;
        }
        // Tested after the scan, so even a timeout of 0 looks through the list once.
        if (deadline.hasExpired())
            return false;
        if (idle)
            idle();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sleeps at most 5 ms but wakes early for this connection; the callback's other sources
        // wait until the next round.
        pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
        poll(&fd, 1, 5);
    }
}

void XTestClient::physicalKey(int xKeycode, bool press) {
    // The last argument is a delay, and CurrentTime is 0, so the event is sent without one.
    XTestFakeDeviceKeyEvent(dpy_, keyboard_, static_cast<unsigned>(xKeycode), press, nullptr, 0,
                            CurrentTime);
    XFlush(dpy_);
}

void XTestClient::physicalTap(int xKeycode) {
    physicalKey(xKeycode, true);
    physicalKey(xKeycode, false);
}

void XTestClient::physicalButton(int button, bool press) {
    XTestFakeDeviceButtonEvent(dpy_, mouse_, static_cast<unsigned>(button), press, nullptr, 0,
                               CurrentTime);
    XFlush(dpy_);
}

void XTestClient::physicalMotion(int dx, int dy) {
    int axes[2] = {dx, dy};
    // True makes the values relative, starting at axis 0: {5, 2} moves right by 5 and down by 2.
    XTestFakeDeviceMotionEvent(dpy_, mouse_, True, 0, axes, 2, CurrentTime);
    XFlush(dpy_);
}

void XTestClient::coreWheel(int button) {
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
    XFlush(dpy_);
}

void XTestClient::flush() {
    // A round trip, not just a flush: on return the server has processed the earlier requests.
    // False keeps received events queued for pump.
    XSync(dpy_, False);
}

std::bitset<256> XTestClient::keysDown() {
    char keymap[32];
    XQueryKeymap(dpy_, keymap);
    std::bitset<256> down;
    // One bit per keycode: key 50 is bit 2 of byte 6.
    for (int k = 0; k < 256; ++k)
        down[static_cast<size_t>(k)] = (keymap[k / 8] >> (k % 8)) & 1;
    return down;
}

XTestClient::PointerState XTestClient::queryPointer() {
    Window root = 0;
    Window child = 0;
    PointerState state;
    int wx = 0;
    int wy = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &state.x, &state.y, &wx, &wy,
                  &state.mask);
    return state;
}

unsigned XTestClient::buttonsDown() {
    return queryPointer().mask &
           (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

unsigned XTestClient::modifierState() {
    return queryPointer().mask & 0xFF;
}

std::pair<int, int> XTestClient::pointer() {
    const PointerState state = queryPointer();
    return {state.x, state.y};
}

bool XTestClient::marker(const std::function<void()>& idle, int timeoutMs) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = markerAtom_;
    e.xclient.format = 32;
    // With an empty event mask the server sends the event to the client that created the window,
    // which is this one. A marker still listed from an earlier call would end the wait at once, so
    // clear() belongs between two uses.
    XSendEvent(dpy_, window_, False, NoEventMask, &e);
    XFlush(dpy_);
    return waitFor([](const Event& ev) { return ev.type == markerEventType; }, timeoutMs, idle);
}

} // namespace tw::test
