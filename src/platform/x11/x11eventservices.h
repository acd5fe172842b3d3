#pragma once

#include "input/eventservices.h"

#include <QByteArray>
#include <QObject>

#include "x11handles.h"

#include <bitset>
#include <map>
#include <memory>
#include <set>

class QSocketNotifier;

namespace tw {

struct X11EventOptions {
    // The desktop's double-click interval and the distance a second press may be off.
    int doubleClickIntervalMs = 400;
    int doubleClickDistance = 4;
};

// Event services on an X display: XInput 2 grabs stand in for the tap, XTest posts, XFixes
// hides the cursor, RandR lists the monitors and xkbcommon names keys. Events are read on the
// main thread as the X connection becomes readable.
class X11EventServices final : public QObject, public EventServices {
  public:
    using Options = X11EventOptions;

    // None when the display cannot be opened.
    static std::unique_ptr<X11EventServices> open(const QByteArray& displayName = {},
                                                  Options options = {});
    ~X11EventServices() override;

    bool createTap(TapCallback callback) override;
    bool hasTap() const override { return static_cast<bool>(tap_); }
    void enableTap() override {}
    void setTapShortcuts(const std::vector<Hotkey>& shortcuts) override;
    void setTapRecording(bool recording) override;
    void setTapRemote(bool remote) override;
    std::vector<Hotkey> refusedShortcuts() const override { return refused_; }
    void retryTapShortcuts() override;
    void setOnRefusedShortcutsChanged(std::function<void()> callback) override {
        onRefusedChanged_ = std::move(callback);
    }

    bool post(const InputEvent& event, PostLocation location) override;
    void postModifierRelease() override;

    std::optional<Point> pointerLocation() override;
    void warpPointer(Point location) override;
    // X cannot detach the pointer from the mouse: while detached, every motion of the mouse
    // is followed by a warp back to where the pointer was detached.
    void associateMouseAndCursor(bool attached) override;
    void hideCursor() override;
    void showCursor() override;
    std::vector<Rect> activeDisplayBounds() override;

    bool listenEventAccess() override;
    void requestListenEventAccess() override {}
    bool accessibilityTrusted() override;
    bool secureInputEnabled() override;
    bool remoteGrabRefused() const override { return remoteGrabRefused_; }

    std::optional<QString> keyLayoutName(std::uint16_t keyCode) override;

    // Reads and handles every event the connection holds.
    void processPendingEvents();
    // Returns once the server has handled every request sent so far.
    void sync();
    // How many input events this program has been sent and handled so far.
    std::uint64_t handledInputEvents() const { return handledInputEvents_; }

  private:
    X11EventServices(x11::DisplayHandle display, Options options);
    bool setUp();

    struct ShortcutGrab {
        int xKeycode;
        unsigned xModifiers;
        bool operator==(const ShortcutGrab&) const = default;
    };
    struct ScrollAxis {
        int scrollType;
        double increment;
        std::optional<double> last;
    };

    // One XInput 2 event as it came on the wire; raw events leave the pointer fields zero.
    struct XiEvent {
        int evtype = 0;
        int deviceId = 0;
        int sourceId = 0;
        int detail = 0;
        Time time = 0;
        double rootX = 0;
        double rootY = 0;
        unsigned flags = 0;
        unsigned lockedMods = 0;
        std::map<int, double> valuators;
    };

    void handleEvents(xcb_generic_event_t* first);
    void handleEvent(xcb_generic_event_t* event);
    void beforeBlocking();
    void scheduleDrain();
    void selectKeyboards(const XIDeviceInfo* devices, int count);
    void refreshKeyboards();
    void applyShortcutGrabs();
    void releaseShortcutGrabs();
    void ungrabShortcut(const ShortcutGrab& grab);
    void applyActiveGrabs();
    bool grabKeyboard();
    void handleXiEvent(const XiEvent& ev);
    void handleKey(const XiEvent& ev, bool press);
    void handleButton(const XiEvent& ev, bool press);
    void handleMotion(const XiEvent& ev);
    void handleRawMotion(const XiEvent& ev);
    void deliverPendingMotion();
    void handleXkbEvent(const xcb_generic_event_t* event);
    void flushLater();
    void flush();
    void updateKeyState(int xKeycode, bool down);
    std::uint64_t currentFlags(unsigned lockedMods, int xKeycode, bool press) const;
    bool isOwnSource(int sourceId) const;
    TapDecision deliver(InputEvent& event, int sourceId);
    std::map<int, ScrollAxis>& scrollAxesOf(int sourceId);

    void syncModifiers(std::uint64_t flags, std::optional<std::uint8_t> changedKey, bool syncCaps);
    bool capsLocked();
    void readLockState();
    std::uint32_t fakeInput(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0,
                            std::int16_t y = 0);
    void fakeKey(std::uint8_t xKeycode, bool press);
    void setUpPostedRepeat();
    void setPostedRepeatOff(bool off);
    bool postKey(const InputEvent& event);
    bool postButton(const InputEvent& event, bool press);
    bool postScroll(const InputEvent& event);
    bool postSystemDefined(const InputEvent& event);
    void moveTo(Point location);
    std::optional<unsigned long> keysymOf(std::uint8_t xKeycode);
    std::optional<std::uint8_t> keycodeOf(unsigned long keysym);
    x11::XkbKeymap currentKeymap(x11::XkbState* state);

    x11::DisplayHandle display_;
    Display* dpy_ = nullptr;
    // The display's own connection, which owns the event queue: Xlib never reads events, so
    // no Xlib call reads the socket to look for them.
    xcb_connection_t* conn_ = nullptr;
    int xtestOpcode_ = 0;
    Window root_ = 0;
    Options options_;
    int xiOpcode_ = 0;
    bool haveXi22_ = false;
    bool haveXTest_ = false;
    bool haveXFixes_ = false;
    bool haveRandr15_ = false;
    int masterPointer_ = 0;
    int masterKeyboard_ = 0;
    int xtestPointer_ = -1;
    int xtestKeyboard_ = -1;
    int xtestButtons_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    bool processing_ = false;
    bool drainScheduled_ = false;
    // An event taken off the queue to see whether it held any; it is handled first.
    x11::XcbEvent held_;
    // Requests made while a batch of events is handled go out in one write at its end.
    bool flushPending_ = false;
    // Requests sent since the loop last blocked.
    bool sent_ = false;
    int xkbEventBase_ = -1;

    // Where the pointer is, from the device events and this program's warps: a raw motion
    // takes the location of the device motion the server sends with it.
    std::optional<Point> pointer_;
    struct PendingMotion {
        double dx = 0;
        double dy = 0;
        int sourceId = 0;
        Time time = 0;
    };
    std::optional<PendingMotion> pendingMotion_;
    // The last warp this program made, while no motion came after it.
    std::optional<Point> warpedTo_;
    // While detached, barriers around the pointer's pixel hold it still against relative
    // motion, so that only motion they do not stop (absolute devices) needs a warp back.
    bool haveBarriers_ = false;
    std::vector<XID> barriers_;
    void raiseBarriers();
    void dropBarriers();

    // Locked modifiers, kept current by XKB state events. After this program toggled Caps Lock
    // itself the value is a guess until the server's event for that request arrives; a check
    // then asks the server. Events older than the last answer are stale.
    unsigned lockedMods_ = 0;
    bool lockUncertain_ = false;
    std::uint32_t lockToggleSerial_ = 0;
    std::uint32_t lockFloorSerial_ = 0;

    TapCallback tap_;
    std::vector<Hotkey> shortcuts_;
    std::vector<ShortcutGrab> grabs_;
    std::vector<Hotkey> refused_;
    std::function<void()> onRefusedChanged_;
    bool recording_ = false;
    bool remote_ = false;
    bool keyboardGrabbed_ = false;
    bool pointerGrabbed_ = false;
    bool remoteGrabRefused_ = false;
    bool attached_ = true;
    Point detachedAt_;
    bool cursorHidden_ = false;

    // Keys held on the keyboards whose raw events are selected, and those keyboards.
    std::bitset<256> keysDown_;
    std::set<int> rawKeyboards_;
    std::uint64_t handledInputEvents_ = 0;
    std::set<std::int64_t> buttonsHeld_;
    std::map<int, std::map<int, ScrollAxis>> scrollAxes_;
    struct LastPress {
        unsigned xButton = 0;
        Time time = 0;
        double x = 0;
        double y = 0;
        std::int64_t count = 0;
    } lastPress_;

    std::set<std::uint8_t> modifiersHeld_;
    // While this program runs, its XTest keyboard does not auto-repeat: a key held by posting
    // repeats only as the peer's repeats arrive, at the peer's rate. Only that device is
    // changed, never the keyboards the user types on; the master keyboard takes a keyboard's
    // setting each time its events switch to that keyboard.
    bool postedRepeatOff_ = false;
    double scrollCarry1_ = 0;
    double scrollCarry2_ = 0;

    x11::XkbContext xkbContext_;
    std::int32_t xkbDevice_ = -1;
};

} // namespace tw
