#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace tw::x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};
template <typename T> using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct DeviceInfoFree {
    void operator()(XIDeviceInfo* p) const { XIFreeDeviceInfo(p); }
};
using DeviceInfoList = std::unique_ptr<XIDeviceInfo, DeviceInfoFree>;

struct MonitorsFree {
    void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};
using MonitorList = std::unique_ptr<XRRMonitorInfo, MonitorsFree>;

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct XkbContextUnref {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using XkbContext = std::unique_ptr<xkb_context, XkbContextUnref>;
struct XkbKeymapUnref {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;
struct XkbStateUnref {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using XkbState = std::unique_ptr<xkb_state, XkbStateUnref>;

} // namespace tw::x11
