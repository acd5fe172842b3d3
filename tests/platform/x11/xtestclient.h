#pragma once

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

#include <bitset>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tw::test {

// A second X client for tests: a full-screen window that records the XInput 2 events it
// receives, and "physical" input sent through the server's own devices, which reaches the
// program as input from a device, not as the program's own.
class XTestClient {
  public:
    struct Event {
        int type = 0;
        int detail = 0;
        unsigned mods = 0;
        double x = 0;
        double y = 0;
        int sourceId = 0;
        int flags = 0;
    };

    explicit XTestClient(const QByteArray& displayName = {});
    ~XTestClient();
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool ok() const { return dpy_ != nullptr && keyboard_ != nullptr && mouse_ != nullptr; }
    Display* display() const { return dpy_; }

    // Maps the window over the whole screen and gives it the keyboard focus.
    void showWindow();
    // Reads what has arrived so far.
    void pump();
    // Waits, at most timeoutMs, until an event satisfies the predicate; pumps meanwhile
    // callback (the program's own event loop) as well.
    bool waitFor(const std::function<bool(const Event&)>& pred, int timeoutMs = 3000,
                 const std::function<void()>& idle = {});
    std::vector<Event> events;
    void clear() { events.clear(); }

    void physicalKey(int xKeycode, bool press);
    void physicalTap(int xKeycode);
    void physicalButton(int button, bool press);
    void physicalMotion(int dx, int dy);
    // Wheel buttons 4 to 7 through the core XTest pointer: Xvfb's mouse has three buttons.
    void coreWheel(int button);
    void flush();

    std::bitset<256> keysDown();
    unsigned buttonsDown();
    unsigned modifierState();
    // The pointer's place on the root window.
    std::pair<int, int> pointer();
    // Sends a client message to its own window and waits for it: every event the server
    // delivered to the window before the marker has been read then.
    bool marker(const std::function<void()>& idle = {}, int timeoutMs = 3000);

  private:
    struct PointerState {
        int x = 0;
        int y = 0;
        unsigned mask = 0;
    };
    PointerState queryPointer();

    Display* dpy_ = nullptr;
    Window window_ = 0;
    int xiOpcode_ = 0;
    XDevice* keyboard_ = nullptr;
    XDevice* mouse_ = nullptr;
    Atom markerAtom_ = 0;
    bool markerSeen_ = false;
};

// Marker event type in Event::type for a received marker.
constexpr int markerEventType = -1;

} // namespace tw::test
