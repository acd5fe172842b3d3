#pragma once

#include "input/eventservices.h"

#include <map>

namespace tw {

// In-memory event services for unit tests: records what is posted, scripts the pointer and
// the displays, and lets a test deliver events to the tap.
class FakeEventServices final : public EventServices {
  public:
    struct Posted {
        InputEvent event;
        PostLocation location = PostLocation::hid;
    };

    // Scripted state.
    bool tapAllowed = true;
    // Empty until a test or warpPointer() sets it; pointerLocation() returns nullopt until then.
    std::optional<Point> pointer;
    std::vector<Rect> displays;
    std::map<std::uint16_t, QString> layoutNames;
    bool secureInput = false;
    bool grabRefused = false;
    bool listenAccess = true;
    bool trusted = true;
    // After changing this list, call reportRefusedChanged() to run the registered callback.
    std::vector<Hotkey> refused;

    // Recorded state.
    std::vector<Posted> posted;
    std::vector<Point> warps;
    int modifierReleases = 0;
    // Counts attempts, including those that tapAllowed turns down.
    int tapCreations = 0;
    int tapEnables = 0;
    bool attached = true;
    // A flag, not a nesting count: one showCursor() undoes several hideCursor() calls.
    bool cursorHidden = false;
    bool recording = false;
    bool remote = false;
    std::vector<Hotkey> shortcuts;
    int shortcutRetries = 0;
    int secureInputChecks = 0;

    // Hands an event to the tap as the platform would; pass when there is no tap.
    TapDecision deliver(const InputEvent& event);
    std::vector<InputEvent> postedEvents() const;
    void reportRefusedChanged();

    bool createTap(TapCallback callback) override;
    bool hasTap() const override { return static_cast<bool>(tap_); }
    void enableTap() override { ++tapEnables; }
    void setTapShortcuts(const std::vector<Hotkey>& list) override { shortcuts = list; }
    void setTapRecording(bool on) override { recording = on; }
    void setTapRemote(bool on) override { remote = on; }
    std::vector<Hotkey> refusedShortcuts() const override { return refused; }
    void retryTapShortcuts() override { ++shortcutRetries; }
    void setOnRefusedShortcutsChanged(std::function<void()> callback) override {
        onRefused_ = std::move(callback);
    }
    bool post(const InputEvent& event, PostLocation location) override;
    void postModifierRelease() override { ++modifierReleases; }
    std::optional<Point> pointerLocation() override { return pointer; }
    void warpPointer(Point location) override;
    void associateMouseAndCursor(bool on) override { attached = on; }
    void hideCursor() override { cursorHidden = true; }
    void showCursor() override { cursorHidden = false; }
    std::vector<Rect> activeDisplayBounds() override { return displays; }
    bool listenEventAccess() override { return listenAccess; }
    void requestListenEventAccess() override {}
    bool accessibilityTrusted() override { return trusted; }
    bool secureInputEnabled() override {
        ++secureInputChecks;
        return secureInput;
    }
    bool remoteGrabRefused() const override { return grabRefused; }
    void setOnRemoteGrabLost(std::function<void()> callback) override {
        onGrabLost_ = std::move(callback);
    }
    // Takes the grabs of remote mode away, as a lock screen would.
    void loseRemoteGrab() {
        if (onGrabLost_)
            onGrabLost_();
    }
    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

  private:
    TapCallback tap_;
    std::function<void()> onRefused_;
    std::function<void()> onGrabLost_;
};

} // namespace tw
