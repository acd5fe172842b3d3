#pragma once

#include "input/eventservices.h"

#include <memory>

namespace tw {

// Event services made of two: one that takes this machine's input (the tap, remote mode's
// capture, the displays and key names) and one that posts the other machine's. A compositor
// that offers the capture window's protocols but posts only through the desktop's portal
// (GNOME when its own remote-desktop session cannot start) drives and is driven this way.
class SplitEventServices final : public EventServices {
  public:
    SplitEventServices(std::unique_ptr<EventServices> capture,
                       std::unique_ptr<EventServices> posting);

    EventServices& capturing() { return *capture_; }

    bool createTap(TapCallback callback) override;
    bool hasTap() const override;
    void enableTap() override;
    void setTapShortcuts(const std::vector<Hotkey>& shortcuts) override;
    void setTapRecording(bool recording) override;
    void setTapRemote(bool remote) override;
    std::vector<Hotkey> refusedShortcuts() const override;
    void retryTapShortcuts() override;
    void setOnRefusedShortcutsChanged(std::function<void()> callback) override;

    bool post(const InputEvent& event, PostLocation location) override;
    void postModifierRelease() override;
    // The location the poster keeps: the capture window's compositor does not tell it.
    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;

    void associateMouseAndCursor(bool attached) override;
    void hideCursor() override;
    void showCursor() override;
    std::vector<Rect> activeDisplayBounds() override;

    bool listenEventAccess() override;
    void requestListenEventAccess() override;
    bool accessibilityTrusted() override;
    bool requestAccessibility() override;

    bool secureInputEnabled() override;
    bool remoteGrabRefused() const override;
    void setOnRemoteGrabLost(std::function<void()> callback) override;
    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

  private:
    std::unique_ptr<EventServices> capture_;
    std::unique_ptr<EventServices> posting_;
    bool locked_ = false;
};

} // namespace tw
