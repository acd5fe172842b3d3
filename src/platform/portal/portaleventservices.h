#pragma once

#include "portaldevice.h"
#include "remotedesktopportal.h"

#include "core/chandle.h"
#include "input/eventservices.h"
#include "input/heldmodifiers.h"
#include "platform/evdev/evdevposter.h"
#include "platform/wayland/waylandkeyboardlayout.h"

#include <QDBusConnection>
#include <QObject>

#include <xkbcommon/xkbcommon.h>

#include <functional>
#include <vector>

namespace tw {

// Event services that post through the desktop's RemoteDesktop portal (KDE Plasma, and any
// desktop whose portal backend has it): keys as evdev codes, buttons, scroll and relative
// motion. The portal tells nothing of the pointer, so the location is the one this program
// last moved it to, starting at the centre of the main display. Accessibility is granted
// while a started session lasts; asking again after a refusal or a closed session starts a
// new one, which is when the desktop shows its dialog. Capture is not offered here.
class PortalEventServices final : public QObject, public EventServices {
  public:
    struct Options {
        // The displays in global coordinates, main display first.
        std::function<std::vector<Rect>()> displays;
        KeyboardLayout layout;
        // The consent the portal gave last time, and where a new one is kept.
        QString restoreToken;
        std::function<void(const QString& token)> storeRestoreToken;
    };

    // With a stored token the session is restored at once; without one it waits for
    // requestAccessibility, so that no dialog appears unasked at start-up.
    PortalEventServices(QDBusConnection connection, Options options, QObject* parent = nullptr);
    ~PortalEventServices() override;

    RemoteDesktopPortal& portal() { return portal_; }
    bool canPost() const { return portal_.state() == RemoteDesktopPortal::State::started; }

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
    bool accessibilityTrusted() override { return canPost(); }
    bool requestAccessibility() override;
    bool secureInputEnabled() override { return false; }
    bool remoteGrabRefused() const override { return false; }

    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

    // Releases every key and button this program holds down through the portal.
    void releaseHeld();

  private:
    void portalStateChanged();

    RemoteDesktopPortal portal_;
    Options options_;
    CHandle<xkb_context, xkb_context_unref> xkbContext_;
    CHandle<xkb_keymap, xkb_keymap_unref> keymap_;

    PortalDevice device_{portal_};
    HeldModifiers heldModifiers_;
    EvdevPoster poster_{device_, heldModifiers_};
};

} // namespace tw
