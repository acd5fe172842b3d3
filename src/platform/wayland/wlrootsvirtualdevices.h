#pragma once

#include "platform/evdev/evdevdevice.h"

#include "waylandhandles.h"
#include "waylandkeymap.h"

#include <QElapsedTimer>

#include <memory>

namespace tw {

// The virtual keyboard and pointer of a wlroots compositor (sway, Hyprland, river, Wayfire).
// The keyboard types with the keymap given, and reports the modifier state that keymap gives
// for the keys posted, as a keyboard's driver would.
class WlrootsVirtualDevices final : public EvdevDevice {
  public:
    // None when the compositor lacks either device.
    static std::unique_ptr<WlrootsVirtualDevices> create(wl_display* display, wl_seat* seat,
                                                         zwp_virtual_keyboard_manager_v1* keyboards,
                                                         zwlr_virtual_pointer_manager_v1* pointers,
                                                         WaylandKeymap& keymap);

    bool ready() const override;
    void key(std::uint32_t evdev, bool down) override;
    void button(std::uint32_t evdev, bool down) override;
    void moveTo(Point location, const std::vector<Rect>& displays) override;
    void scroll(const Scroll& scroll) override;
    void nudgePointer() override;
    std::optional<bool> capsLocked() const override { return keymap_.capsLocked(); }
    std::optional<std::uint32_t> keyOfKeysym(std::uint32_t keysym) const override {
        return keymap_.keyOfKeysym(keysym);
    }
    void flush() override;

  private:
    WlrootsVirtualDevices(wl_display* display, WaylandKeymap& keymap, wayland::Keyboard keyboard,
                          wayland::Pointer pointer);
    std::uint32_t now() const;
    void sendModifiers();

    wl_display* display_;
    WaylandKeymap& keymap_;
    wayland::Keyboard keyboard_;
    wayland::Pointer pointer_;
    QElapsedTimer clock_;
};

} // namespace tw
