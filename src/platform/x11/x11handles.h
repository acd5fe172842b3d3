/*
 * Pairs each Xlib, XInput, RandR, xcb and xkbcommon resource with the library call that releases
 * it, so that its owner need not know which one applies.
 */
#pragma once

#include "core/chandle.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace tw::x11 {

using DisplayHandle = CHandle<Display, XCloseDisplay>;
template <typename T> using XPtr = CHandle<T, XFree>;
using DeviceInfoList = CHandle<XIDeviceInfo, XIFreeDeviceInfo>;
using MonitorList = CHandle<XRRMonitorInfo, XRRFreeMonitors>;
using XkbContext = CHandle<xkb_context, xkb_context_unref>;
using XkbKeymap = CHandle<xkb_keymap, xkb_keymap_unref>;
using XkbState = CHandle<xkb_state, xkb_state_unref>;
// libxcb allocates events with malloc, so they go back through free, not XFree.
inline void freeEvent(xcb_generic_event_t* event) {
    std::free(event);
}
using XcbEvent = CHandle<xcb_generic_event_t, freeEvent>;

} // namespace tw::x11
