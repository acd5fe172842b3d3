#pragma once

#include "input/inputevent.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tw {

// What a posting backend that names keys and buttons by their evdev codes offers: wlroots'
// virtual keyboard and pointer, mutter's remote-desktop session, the RemoteDesktop portal.
// EvdevPoster turns events into these calls and keeps the bookkeeping they share.
class EvdevDevice {
  public:
    struct Scroll {
        // Wayland's directions: down and right are positive.
        double vertical = 0;
        double horizontal = 0;
        // Wheel clicks; otherwise a finger's continuous scroll, in pixels.
        bool clicks = true;
        // The continuous gesture ends with this event.
        bool ended = false;
    };

    virtual ~EvdevDevice() = default;

    // False while the compositor does not take input from this device.
    virtual bool ready() const = 0;
    virtual void key(std::uint32_t evdev, bool down) = 0;
    virtual void button(std::uint32_t evdev, bool down) = 0;
    // A point on one of the displays, in global coordinates.
    virtual void moveTo(Point location, const std::vector<Rect>& displays) = 0;
    virtual void scroll(const Scroll& scroll) = 0;
    // A motion by nothing: the compositor looks again at what is under the pointer.
    virtual void nudgePointer() = 0;
    // Whether Caps Lock is on; nothing when the device cannot tell, and then only a Caps Lock
    // key the peer pressed toggles it.
    virtual std::optional<bool> capsLocked() const = 0;
    // The key this keysym sits on without modifiers, for media keys.
    virtual std::optional<std::uint32_t> keyOfKeysym(std::uint32_t keysym) const = 0;
    // Sends what was queued.
    virtual void flush() = 0;
};

} // namespace tw
