#pragma once

#include "input/eventservices.h"
#include "input/heldmodifiers.h"

#include "platform/evdev/evdevposter.h"

#include "waylandcapture.h"
#include "waylandinputreader.h"
#include "waylandkeyboardlayout.h"
#include "waylandkeymap.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "waylandhandles.h"

#include <memory>
#include <vector>

class QSocketNotifier;

namespace tw {

class MutterRemoteDesktop;

// Event services in a Wayland session. Input is posted through what the compositor offers:
// wlroots' virtual keyboard and pointer (sway, Hyprland, river, Wayfire), else GNOME's
// remote-desktop session on the session bus. The displays come from wl_output and xdg-output.
// Wayland tells no client where the pointer is, so the location is the one last posted. No
// client sees another's input: the tap has only remote mode, taken on a window of our own
// (WaylandCapture) on this same connection, so an event goes from the compositor's socket
// through one read to the capture rules. The same window takes the keys while a shortcut is
// recorded. Local shortcuts come from the desktop, not from here.
class WaylandEventServices final : public QObject, public EventServices {
  public:
    enum class Backend { none, wlrootsVirtualDevices, mutterRemoteDesktop };

    // None when no compositor answers on the display (the WAYLAND_DISPLAY one when empty).
    // The bus is where GNOME's remote-desktop service is looked for.
    static std::unique_ptr<WaylandEventServices>
    open(const KeyboardLayout& layout, const QByteArray& displayName = {},
         const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~WaylandEventServices() override;

    Backend backend() const { return backend_; }
    // True while the compositor takes input from this program.
    bool canPost() const;

    bool createTap(TapCallback callback) override;
    bool hasTap() const override { return reader_->hasTap(); }
    void enableTap() override {}
    void setTapShortcuts(const std::vector<Hotkey>&) override {}
    // Shows the capture window for the keys, once the event loop runs; when it gets no focus,
    // or loses it, the grab's loss is reported, which ends the recording.
    void setTapRecording(bool recording) override;
    void setTapRemote(bool remote) override;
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

    // The compositor offers what the capture window needs (a pointer lock, relative motion).
    bool listenEventAccess() override;
    void requestListenEventAccess() override {}
    bool accessibilityTrusted() override;
    bool requestAccessibility() override;
    bool secureInputEnabled() override { return false; }
    // The capture window did not get the keyboard focus (a lock screen or a dialog has it).
    bool remoteGrabRefused() const override { return grabRefused_; }
    void setOnRemoteGrabLost(std::function<void()> callback) override;

    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

    // For a clipboard that needs this connection's seat and, while driving, its focused
    // capture window (WaylandCapture::surface, lastSerial, onFocusChanged).
    wl_display* display() const { return display_.get(); }
    wl_seat* seat() const { return seat_.get(); }
    WaylandCapture& capture() { return *capture_; }

    // How long switching to remote mode waits for the capture window's focus.
    static constexpr int captureFocusTimeoutMs = 1500;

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
        // The connector, as xdg-output names it.
        QString connector;
    };

    // Registry listener entry points.
    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);

  private:
    WaylandEventServices(wayland::Display display, WaylandKeymap keymap, QDBusConnection bus);
    bool setUp();
    void startPosting();
    QStringList connectors() const;
    void readEvents();
    void checkConnection();
    // Shows or hides the capture window for what is on: remote mode, else recording.
    bool updateCapture();
    void reportGrabLost();

    void addOutput(std::uint32_t name, std::uint32_t version);
    void removeOutput(std::uint32_t name);

    wayland::Display display_;
    wayland::Registry registry_;
    wayland::Seat seat_;
    wayland::KeyboardManager keyboardManager_;
    wayland::PointerManager pointerManager_;
    wayland::XdgOutputManager xdgOutputManager_;
    std::vector<std::unique_ptr<OutputInfo>> outputs_;
    QSocketNotifier* notifier_ = nullptr;
    bool broken_ = false;
    QDBusConnection bus_;

    WaylandKeymap keymap_;
    // The modifiers posting holds down, which the capture side reads too.
    HeldModifiers heldModifiers_;
    Backend backend_ = Backend::none;
    std::unique_ptr<EvdevDevice> device_;
    // The device when it is mutter's session, which can be started again.
    MutterRemoteDesktop* mutter_ = nullptr;
    std::unique_ptr<EvdevPoster> poster_;

    // Last: they go before the connection they live on.
    std::unique_ptr<WaylandInputReader> reader_;
    std::unique_ptr<WaylandCapture> capture_;
    std::function<void()> onGrabLost_;
    bool remote_ = false;
    bool recording_ = false;
    bool grabRefused_ = false;
};

} // namespace tw
