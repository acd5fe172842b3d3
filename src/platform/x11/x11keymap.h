#pragma once

#include <QString>

#include "x11handles.h"

#include <cstdint>
#include <optional>

namespace tw {

class X11Connection;

// The keyboard layout: key names, keysyms and the key codes of keysyms, read through the
// display's own connection.
class X11Keymap {
  public:
    explicit X11Keymap(X11Connection& connection);

    void start();
    // The unshifted text the key produces in the current layout, read afresh each time so a
    // layout switch shows at the next call.
    std::optional<QString> keyLayoutName(std::uint16_t keyCode);
    std::optional<std::uint32_t> keysymOf(std::uint8_t xKeycode);
    std::optional<std::uint8_t> keycodeOf(std::uint32_t keysym);
    // Keeps Xlib's key mapping, which keycodeOf reads, current.
    void handleMappingNotify(const xcb_mapping_notify_event_t* event);

  private:
    x11::XkbKeymap currentKeymap(x11::XkbState* state);

    X11Connection& connection_;
    x11::XkbContext xkbContext_;
    std::int32_t xkbDevice_ = -1;
};

} // namespace tw
