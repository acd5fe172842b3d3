#pragma once

#include "core/chandle.h"

#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xkbcommon/xkbcommon.h>

namespace tw::wayland {

// The generated destroy functions are static inline; these give them linkage for CHandle.
inline void destroy(wl_registry* p) {
    wl_registry_destroy(p);
}
inline void destroy(wl_seat* p) {
    wl_seat_destroy(p);
}
inline void destroy(wl_output* p) {
    wl_output_destroy(p);
}
inline void destroy(zxdg_output_manager_v1* p) {
    zxdg_output_manager_v1_destroy(p);
}
inline void destroy(zxdg_output_v1* p) {
    zxdg_output_v1_destroy(p);
}
inline void destroy(zwp_virtual_keyboard_manager_v1* p) {
    zwp_virtual_keyboard_manager_v1_destroy(p);
}
inline void destroy(zwp_virtual_keyboard_v1* p) {
    zwp_virtual_keyboard_v1_destroy(p);
}
inline void destroy(zwlr_virtual_pointer_manager_v1* p) {
    zwlr_virtual_pointer_manager_v1_destroy(p);
}
inline void destroy(zwlr_virtual_pointer_v1* p) {
    zwlr_virtual_pointer_v1_destroy(p);
}
inline void destroy(zwlr_data_control_manager_v1* p) {
    zwlr_data_control_manager_v1_destroy(p);
}
inline void destroy(zwlr_data_control_device_v1* p) {
    zwlr_data_control_device_v1_destroy(p);
}
inline void destroy(zwlr_data_control_source_v1* p) {
    zwlr_data_control_source_v1_destroy(p);
}
inline void destroy(zwlr_data_control_offer_v1* p) {
    zwlr_data_control_offer_v1_destroy(p);
}
template <typename T> using Proxy = CHandle<T, static_cast<void (*)(T*)>(destroy)>;

using Display = CHandle<wl_display, wl_display_disconnect>;
using Registry = Proxy<wl_registry>;
using Seat = Proxy<wl_seat>;
using Output = Proxy<wl_output>;
using XdgOutputManager = Proxy<zxdg_output_manager_v1>;
using XdgOutput = Proxy<zxdg_output_v1>;
using KeyboardManager = Proxy<zwp_virtual_keyboard_manager_v1>;
using Keyboard = Proxy<zwp_virtual_keyboard_v1>;
using PointerManager = Proxy<zwlr_virtual_pointer_manager_v1>;
using Pointer = Proxy<zwlr_virtual_pointer_v1>;
using DataControlManager = Proxy<zwlr_data_control_manager_v1>;
using DataDevice = Proxy<zwlr_data_control_device_v1>;
using DataSource = Proxy<zwlr_data_control_source_v1>;
using DataOffer = Proxy<zwlr_data_control_offer_v1>;
using XkbContext = CHandle<xkb_context, xkb_context_unref>;
using XkbKeymap = CHandle<xkb_keymap, xkb_keymap_unref>;
using XkbState = CHandle<xkb_state, xkb_state_unref>;

} // namespace tw::wayland
