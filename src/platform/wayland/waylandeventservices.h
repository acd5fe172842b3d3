#pragma once

#include "input/eventservices.h"
#include "input/heldmodifiers.h"

#include "waylandkeyboardlayout.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include "waylandhandles.h"

#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;

namespace tw {

// Event services in a wlroots session (sway, Hyprland, river, Wayfire): input is posted
// through the compositor's virtual keyboard and virtual pointer; the displays come from
// wl_output and xdg-output. Wayland tells no client where the pointer is, so the location is
// the one last posted. Capture is not offered yet: no tap, no Input Monitoring.
class WaylandEventServices final : public QObject, public EventServices {
  public:
    // None when no compositor answers on the display (the WAYLAND_DISPLAY one when empty).
    static std::unique_ptr<WaylandEventServices> open(const KeyboardLayout& layout,
                                                      const QByteArray& displayName = {});
    ~WaylandEventServices() override;

    // True while the compositor keeps the virtual keyboard and pointer.
    bool canPost() const;

    bool createTap(TapCallback) override { return false; }
    bool hasTap() const override { return false; }
    void enableTap() override {}
    void setTapShortcuts(const std::vector<Hotkey>&) override {}
    void setTapRecording(bool) override {}
    void setTapRemote(bool) override {}
    std::vector<Hotkey> refusedShortcuts() const override { return {}; }
    void retryTapShortcuts() override {}
    void setOnRefusedShortcutsChanged(std::function<void()>) override {}

    bool post(const InputEvent& event, PostLocation location) override;
    void postModifierRelease() override;

    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;
    void associateMouseAndCursor(bool) override {}
    void hideCursor() override {}
    void showCursor() override {}
    std::vector<Rect> activeDisplayBounds() override;

    bool listenEventAccess() override { return false; }
    void requestListenEventAccess() override {}
    bool accessibilityTrusted() override;
    bool secureInputEnabled() override { return false; }
    bool remoteGrabRefused() const override { return false; }

    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

    // Releases every key and button this program holds down in the compositor.
    void releaseHeld();
    // Returns once the compositor has handled every request sent so far; false when the
    // connection is gone.
    bool roundtrip();

    struct OutputInfo {
        std::uint32_t name = 0;
        wayland::Output output;
        wayland::XdgOutput xdgOutput;
        // wl_output's own position and mode, for compositors without xdg-output.
        Rect device;
        Rect logical;
        bool haveLogical = false;
    };

    // Registry listener entry points.
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  private:
    WaylandEventServices(wayland::Display display, wayland::XkbContext context);
    bool setUp(const KeyboardLayout& layout);
    bool uploadKeymap(const KeyboardLayout& layout);
    void readEvents();
    void checkConnection();
    std::uint32_t now() const;

    void addOutput(std::uint32_t name, std::uint32_t version);
    void removeOutput(std::uint32_t name);

    void key(std::uint32_t evdev, bool down);
    void keyCode(std::uint16_t keyCode, bool down);
    void syncModifiers(std::uint64_t flags, std::optional<std::uint16_t> changedKey, bool syncCaps);
    std::optional<std::uint32_t> evdevOfKeysym(xkb_keysym_t keysym) const;
    bool capsLocked() const;
    bool postKey(const InputEvent& event);
    bool postButton(const InputEvent& event, bool down);
    bool postScroll(const InputEvent& event);
    bool postSystemDefined(const InputEvent& event);
    void moveTo(Point location);
    void flush();

    wayland::Display display_;
    wayland::Registry registry_;
    wayland::Seat seat_;
    wayland::KeyboardManager keyboardManager_;
    wayland::PointerManager pointerManager_;
    wayland::XdgOutputManager xdgOutputManager_;
    wayland::Keyboard keyboard_;
    wayland::Pointer pointer_;
    std::vector<std::unique_ptr<OutputInfo>> outputs_;
    QSocketNotifier* notifier_ = nullptr;
    bool broken_ = false;

    wayland::XkbContext xkbContext_;
    wayland::XkbKeymap keymap_;
    wayland::XkbState xkbState_;
    QElapsedTimer clock_;

    std::optional<Point> location_;
    std::optional<Point> postedLocation_;
    std::set<std::uint32_t> keysHeld_;
    HeldModifiers heldModifiers_;
    std::set<std::uint32_t> buttonsHeld_;
};

} // namespace tw
