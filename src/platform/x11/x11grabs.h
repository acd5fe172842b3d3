#pragma once

#include "input/hotkey.h"
#include "x11handles.h"

#include <functional>
#include <vector>

namespace tw {

class X11Connection;
struct X11Devices;

// What reaches the tap: passive key grabs for the shortcuts (every Lock and NumLock variant),
// an active keyboard grab while recording, active keyboard and pointer grabs in remote mode.
class X11Grabs {
  public:
    X11Grabs(X11Connection& connection, const X11Devices& devices);
    ~X11Grabs();

    // The tap exists: the grabs follow the settings from now on.
    void start();
    void setShortcuts(const std::vector<Hotkey>& shortcuts);
    void retryShortcuts();
    void setRecording(bool recording);
    void setRemote(bool remote);

    const std::vector<Hotkey>& refused() const { return refused_; }
    void setOnRefusedChanged(std::function<void()> callback) {
        onRefusedChanged_ = std::move(callback);
    }
    // The pointer grab was taken: what was known of buttons and the pointer is stale.
    void setOnPointerGrabbed(std::function<void()> callback) {
        onPointerGrabbed_ = std::move(callback);
    }

    bool keyboardGrabbed() const { return keyboardGrabbed_; }
    // In remote mode: the keyboard or the pointer grab is refused (another program holds it).
    bool remoteGrabRefused() const { return remoteGrabRefused_; }
    // Whether another program holds the keyboard; in remote mode, whether a grab is refused.
    bool secureInputEnabled();
    // A press that came through a shortcut's passive grab froze the keyboard: hand it on to
    // its window, or consume it.
    void releaseFrozenKeyboard(int deviceId, bool replay, Time time);

  private:
    void applyShortcutGrabs();
    void releaseShortcutGrabs();
    void applyActiveGrabs();
    bool grabKeyboard();

    struct ShortcutGrab {
        int xKeycode;
        unsigned xModifiers;
        bool operator==(const ShortcutGrab&) const = default;
    };
    void ungrabShortcut(const ShortcutGrab& grab);

    X11Connection& connection_;
    const X11Devices& devices_;
    bool started_ = false;
    std::vector<Hotkey> shortcuts_;
    std::vector<ShortcutGrab> grabs_;
    std::vector<Hotkey> refused_;
    std::function<void()> onRefusedChanged_;
    std::function<void()> onPointerGrabbed_;
    bool recording_ = false;
    bool remote_ = false;
    bool keyboardGrabbed_ = false;
    bool pointerGrabbed_ = false;
    bool remoteGrabRefused_ = false;
};

} // namespace tw
