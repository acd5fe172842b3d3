#pragma once

#include "hotkey.h"
#include "inputevent.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tw {

// The platform's input services: a session-wide tap that may pass or swallow each event,
// synthetic events, the pointer and cursor, the display list, the permission checks,
// secure keyboard entry and key names.
class EventServices {
  public:
    enum class TapDecision { pass, swallow };
    // Where a synthetic event enters: where device events do, or the session level.
    enum class PostLocation { hid, session };
    using TapCallback = std::function<TapDecision(const InputEvent&)>;

    virtual ~EventServices() = default;

    // Creates and enables the tap; false when the platform refuses it. Called once.
    virtual bool createTap(TapCallback callback) = 0;
    virtual bool hasTap() const = 0;
    // After a disable notice.
    virtual void enableTap() = 0;

    // What the tap's owner may swallow. A platform whose tap cannot see every event uses these
    // to arrange that exactly the events the rules may swallow reach the callback.
    virtual void setTapShortcuts(const std::vector<Hotkey>& shortcuts) = 0;
    virtual void setTapRecording(bool recording) = 0;
    virtual void setTapRemote(bool remote) = 0;
    // Shortcuts the platform could not reserve (another program holds them). The list is
    // retried at every setTapShortcuts and by retryTapShortcuts.
    virtual std::vector<Hotkey> refusedShortcuts() const = 0;
    virtual void retryTapShortcuts() = 0;
    // Called after the refused list changed.
    virtual void setOnRefusedShortcutsChanged(std::function<void()> callback) = 0;

    // False when the event has no form on this platform; nothing is posted then.
    virtual bool post(const InputEvent& event, PostLocation location) = 0;
    // Releases every modifier key still down, so local applications see none held: the
    // flags-changed event with no modifier bits, posted at session level and tagged.
    virtual void postModifierRelease() = 0;

    virtual std::optional<Point> pointerLocation() = 0;
    virtual void warpPointer(Point location) = 0;
    // Detached: the on-screen pointer stays put while the mouse still reports motion.
    virtual void associateMouseAndCursor(bool attached) = 0;
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    // Bounds of the active displays in global coordinates, main display first.
    virtual std::vector<Rect> activeDisplayBounds() = 0;

    virtual bool listenEventAccess() = 0;
    virtual void requestListenEventAccess() = 0;
    virtual bool accessibilityTrusted() = 0;
    // Starts the platform's own consent flow for posting (a desktop portal's dialog); false
    // where there is none to start, and the caller explains instead.
    virtual bool requestAccessibility() { return false; }

    virtual bool secureInputEnabled() = 0;
    // True when a grab of remote mode, of the keyboard or of the pointer, could not be taken
    // because another program holds one (a password prompt, a lock screen).
    virtual bool remoteGrabRefused() const = 0;
    // Called when a grab of remote mode or of recording is taken away while held, or could
    // not be taken for recording (a lock screen or another window took the focus). Platforms
    // whose grabs nobody can break never call it.
    virtual void setOnRemoteGrabLost(std::function<void()> callback) {
        static_cast<void>(callback);
    }

    // The unshifted text the key produces in the current layout, none when it has none.
    virtual std::optional<QString> keyLayoutName(std::uint16_t keyCode) = 0;
};

} // namespace tw
