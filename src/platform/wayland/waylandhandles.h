#pragma once

#include "core/chandle.h"

#include <keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h>
#include <pointer-constraints-unstable-v1-client-protocol.h>
#include <relative-pointer-unstable-v1-client-protocol.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>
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
inline void destroy(wl_data_device_manager* p) {
    wl_data_device_manager_destroy(p);
}
inline void destroy(wl_data_device* p) {
    wl_data_device_release(p);
}
inline void destroy(wl_data_source* p) {
    wl_data_source_destroy(p);
}
inline void destroy(wl_data_offer* p) {
    wl_data_offer_destroy(p);
}
inline void destroy(wl_compositor* p) {
    wl_compositor_destroy(p);
}
inline void destroy(wl_shm* p) {
    wl_shm_destroy(p);
}
inline void destroy(wl_shm_pool* p) {
    wl_shm_pool_destroy(p);
}
inline void destroy(wl_buffer* p) {
    wl_buffer_destroy(p);
}
inline void destroy(wl_surface* p) {
    wl_surface_destroy(p);
}
inline void destroy(wl_pointer* p) {
    wl_pointer_release(p);
}
inline void destroy(wl_keyboard* p) {
    wl_keyboard_release(p);
}
inline void destroy(xdg_wm_base* p) {
    xdg_wm_base_destroy(p);
}
inline void destroy(xdg_surface* p) {
    xdg_surface_destroy(p);
}
inline void destroy(xdg_toplevel* p) {
    xdg_toplevel_destroy(p);
}
inline void destroy(zwp_pointer_constraints_v1* p) {
    zwp_pointer_constraints_v1_destroy(p);
}
inline void destroy(zwp_locked_pointer_v1* p) {
    zwp_locked_pointer_v1_destroy(p);
}
inline void destroy(zwp_relative_pointer_manager_v1* p) {
    zwp_relative_pointer_manager_v1_destroy(p);
}
inline void destroy(zwp_relative_pointer_v1* p) {
    zwp_relative_pointer_v1_destroy(p);
}
inline void destroy(zwp_keyboard_shortcuts_inhibit_manager_v1* p) {
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(p);
}
inline void destroy(zwp_keyboard_shortcuts_inhibitor_v1* p) {
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(p);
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
using SeatDataManager = Proxy<wl_data_device_manager>;
using SeatDataDevice = Proxy<wl_data_device>;
using SeatDataSource = Proxy<wl_data_source>;
using SeatDataOffer = Proxy<wl_data_offer>;
using Compositor = Proxy<wl_compositor>;
using Shm = Proxy<wl_shm>;
using ShmPool = Proxy<wl_shm_pool>;
using Buffer = Proxy<wl_buffer>;
using Surface = Proxy<wl_surface>;
using SeatPointer = Proxy<wl_pointer>;
using SeatKeyboard = Proxy<wl_keyboard>;
using WmBase = Proxy<xdg_wm_base>;
using XdgSurface = Proxy<xdg_surface>;
using Toplevel = Proxy<xdg_toplevel>;
using PointerConstraints = Proxy<zwp_pointer_constraints_v1>;
using LockedPointer = Proxy<zwp_locked_pointer_v1>;
using RelativePointerManager = Proxy<zwp_relative_pointer_manager_v1>;
using RelativePointer = Proxy<zwp_relative_pointer_v1>;
using InhibitManager = Proxy<zwp_keyboard_shortcuts_inhibit_manager_v1>;
using Inhibitor = Proxy<zwp_keyboard_shortcuts_inhibitor_v1>;
using XkbContext = CHandle<xkb_context, xkb_context_unref>;
using XkbKeymap = CHandle<xkb_keymap, xkb_keymap_unref>;
using XkbState = CHandle<xkb_state, xkb_state_unref>;

} // namespace tw::wayland
