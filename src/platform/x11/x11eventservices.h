#pragma once

#include "input/eventservices.h"

#include <QByteArray>

#include "x11devices.h"
#include "x11eventreader.h"

#include <memory>

namespace tw {

class X11Connection;
class X11Displays;
class X11Grabs;
class X11Keymap;
class X11KeyState;
class X11Pointer;
class X11Poster;

// Event services on an X display: XInput 2 grabs stand in for the tap, XTest posts, XFixes
// hides the cursor, RandR lists the monitors and xkbcommon names keys. Each job is a part of
// its own; this class only wires them to one connection and its event loop.
class X11EventServices final : public EventServices {
  public:
    using Options = X11EventOptions;

    // None when the display cannot be opened.
    static std::unique_ptr<X11EventServices> open(const QByteArray& displayName = {},
                                                  Options options = {});
    ~X11EventServices() override;

    bool createTap(TapCallback callback) override;
    bool hasTap() const override;
    void enableTap() override {}
    void setTapShortcuts(const std::vector<Hotkey>& shortcuts) override;
    void setTapRecording(bool recording) override;
    void setTapRemote(bool remote) override;
    std::vector<Hotkey> refusedShortcuts() const override;
    void retryTapShortcuts() override;
    void setOnRefusedShortcutsChanged(std::function<void()> callback) override;

    bool post(const InputEvent& event, PostLocation location) override;
    void postModifierRelease() override;

    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;
    void associateMouseAndCursor(bool attached) override;
    void hideCursor() override;
    void showCursor() override;
    std::vector<Rect> activeDisplayBounds() override;

    bool listenEventAccess() override;
    void requestListenEventAccess() override {}
    bool accessibilityTrusted() override;
    bool secureInputEnabled() override;
    bool remoteGrabRefused() const override;

    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

    // Reads and handles every event the connection holds.
    void processPendingEvents();
    // Returns once the server has handled every request sent so far.
    void sync();
    // How many input events this program has been sent and handled so far.
    std::uint64_t handledInputEvents() const;

  private:
    X11EventServices(std::unique_ptr<X11Connection> connection, Options options);
    void handleEvent(xcb_generic_event_t* event);

    // Declared in the order they are needed; torn down the other way round, the connection
    // last, so every part's releases go out on it.
    std::unique_ptr<X11Connection> connection_;
    X11Devices devices_;
    std::unique_ptr<X11KeyState> keyState_;
    std::unique_ptr<X11Keymap> keymap_;
    std::unique_ptr<X11Poster> poster_;
    std::unique_ptr<X11Grabs> grabs_;
    std::unique_ptr<X11Pointer> pointer_;
    std::unique_ptr<X11Displays> displays_;
    std::unique_ptr<X11EventReader> reader_;
};

} // namespace tw
