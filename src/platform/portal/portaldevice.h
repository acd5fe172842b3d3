#pragma once

#include "remotedesktopportal.h"

#include "platform/evdev/evdevdevice.h"

namespace tw {

// The RemoteDesktop portal as a device that takes evdev codes. The portal moves the pointer
// only by steps and tells nothing back, neither where the pointer is nor the state of Caps
// Lock: the location is the one kept here, clamped to the displays, and each move is the
// step from it.
class PortalDevice final : public EvdevDevice {
  public:
    explicit PortalDevice(RemoteDesktopPortal& portal) : portal_(portal) {}

    bool ready() const override { return portal_.state() == RemoteDesktopPortal::State::started; }
    void key(std::uint32_t evdev, bool down) override {
        portal_.notifyKeyboardKeycode(evdev, down);
    }
    void button(std::uint32_t evdev, bool down) override {
        portal_.notifyPointerButton(evdev, down);
    }
    void moveTo(Point location, const std::vector<Rect>& displays) override;
    void scroll(const Scroll& scroll) override;
    void nudgePointer() override { portal_.notifyPointerMotion(0, 0); }
    std::optional<bool> capsLocked() const override { return std::nullopt; }
    std::optional<std::uint32_t> keyOfKeysym(std::uint32_t keysym) const override;
    // Each notify call goes out as it is made.
    void flush() override {}

    std::optional<Point> location() const { return location_; }
    // A session started: the pointer is taken to be at the centre of the main display, unless
    // this program moved it before.
    void started(const std::vector<Rect>& displays);

  private:
    RemoteDesktopPortal& portal_;
    std::optional<Point> location_;
};

} // namespace tw
