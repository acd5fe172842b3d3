/*
 * Looks keys up in two separate sources. Names and keysyms come from an xkbcommon keymap fetched
 * from the server on each call, which needs start to have succeeded; key codes of keysyms come
 * from Xlib's cached mapping, which handleMappingNotify refreshes.
 */
#include <QObject>

#include "x11keymap.h"

#include "x11connection.h"
#include "x11keytable.h"

#include <xkbcommon/xkbcommon-x11.h>

namespace tw {

X11Keymap::X11Keymap(X11Connection& connection) : connection_(connection) {}

void X11Keymap::start() {
    xcb_connection_t* conn = connection_.xcb();
    // On failure the context stays empty, and currentKeymap then returns an empty handle.
    if (xkb_x11_setup_xkb_extension(
            conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        xkbContext_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        xkbDevice_ = xkb_x11_get_core_keyboard_device_id(conn);
    }
}

// Pass null for state when the active layout does not matter; that saves a request.
x11::XkbKeymap X11Keymap::currentKeymap(x11::XkbState* state) {
    if (!xkbContext_)
        return {};
    xcb_connection_t* conn = connection_.xcb();
    x11::XkbKeymap keymap(xkb_x11_keymap_new_from_device(xkbContext_.get(), conn, xkbDevice_,
                                                         XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap && state)
        state->reset(xkb_x11_state_new_from_device(keymap.get(), conn, xkbDevice_));
    // The round trips may have queued events.
    connection_.scheduleDrain();
    return keymap;
}

std::optional<QString> X11Keymap::keyLayoutName(std::uint16_t keyCode) {
    const auto xKeycode = X11KeyTable::toXKeycode(keyCode);
    if (!xKeycode)
        return std::nullopt;
    x11::XkbState state;
    x11::XkbKeymap keymap = currentKeymap(&state);
    if (!keymap || !state)
        return std::nullopt;
    // The layout in effect for this key, which can differ from the keyboard's when the key has
    // fewer layouts.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), *xKeycode);
    if (layout == XKB_LAYOUT_INVALID)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), *xKeycode, layout, 0, &syms);
    if (n <= 0)
        return std::nullopt;
    const char32_t ch = xkb_keysym_to_utf32(syms[0]);
    // Keysyms without a character give 0, and Return (0x0D), Escape (0x1B) and Delete (0x7F) are
    // control characters, so none of them has a name here; space (0x20) passes.
    if (ch < 0x20 || ch == 0x7F)
        return std::nullopt;
    return QString::fromUcs4(&ch, 1);
}

// Reads the first layout, unshifted, whichever layout is active, unlike keyLayoutName.
std::optional<std::uint32_t> X11Keymap::keysymOf(std::uint8_t xKeycode) {
    x11::XkbKeymap keymap = currentKeymap(nullptr);
    if (!keymap)
        return std::nullopt;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap.get(), xKeycode, 0, 0, &syms) <= 0)
        return std::nullopt;
    return syms[0];
}

std::optional<std::uint8_t> X11Keymap::keycodeOf(std::uint32_t keysym) {
    const KeyCode code = XKeysymToKeycode(connection_.display(), keysym);
    // X key codes start at 8, so 0 means that no key has this keysym.
    if (code == 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(code);
}

// Events are read through xcb, but Xlib refreshes only from its own event struct, so one is filled
// in by hand.
void X11Keymap::handleMappingNotify(const xcb_mapping_notify_event_t* event) {
    XMappingEvent mapping{};
    mapping.type = MappingNotify;
    mapping.display = connection_.display();
    mapping.request = event->request;
    mapping.first_keycode = event->first_keycode;
    mapping.count = event->count;
    XRefreshKeyboardMapping(&mapping);
}

} // namespace tw
