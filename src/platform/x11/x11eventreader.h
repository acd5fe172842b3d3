#pragma once

#include "input/eventservices.h"
#include "x11handles.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace tw {

class HeldModifiers;
class X11Connection;
class X11Grabs;
class X11Keymap;
class X11KeyState;
class X11Pointer;
struct X11Devices;

struct X11EventOptions {
    // The desktop's double-click interval and the distance a second press may be off.
    int doubleClickIntervalMs = 400;
    int doubleClickDistance = 4;
};

// Turns the XInput 2 events that reach this program into input events for the tap: keys,
// buttons with their click counts, raw motion with the pointer's place, and wheel clicks and
// smooth-scrolling valuators as scroll events.
class X11EventReader {
  public:
    using Options = X11EventOptions;
    X11EventReader(X11Connection& connection, const X11Devices& devices, X11KeyState& keyState,
                   X11Keymap& keymap, X11Grabs& grabs, X11Pointer& pointerState,
                   const HeldModifiers& held, Options options);

    void setTap(EventServices::TapCallback tap) { tap_ = std::move(tap); }
    bool hasTap() const { return static_cast<bool>(tap_); }

    void handleXiEvent(const xcb_ge_generic_event_t* event);
    // A raw motion waits for the device motion the server sends with it, which tells where
    // the pointer went; any other event, or the end of a batch, is later than it.
    void deliverPendingMotion();
    // The pointer grab was taken: buttons pressed before it were not followed.
    void pointerGrabbed() { buttonsHeld_.clear(); }
    std::uint64_t handledInputEvents() const { return handledInputEvents_; }

    // The valuators an event carries, by number, in the event itself: read for every motion.
    // Pointers number theirs from 0 (x, y, then the scroll axes); a device with more than
    // fit here has the rest left out.
    struct Valuators {
        static constexpr int capacity = 32;
        std::array<std::pair<int, double>, capacity> items{};
        int count = 0;
        const double* find(int number) const {
            for (int i = 0; i < count; ++i) {
                if (items[static_cast<std::size_t>(i)].first == number)
                    return &items[static_cast<std::size_t>(i)].second;
            }
            return nullptr;
        }
        double valueOr0(int number) const {
            const double* v = find(number);
            return v ? *v : 0;
        }
        auto begin() const { return items.begin(); }
        auto end() const { return items.begin() + count; }
    };

  private:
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
        Valuators valuators;
    };
    struct ScrollAxis {
        int scrollType;
        double increment;
        std::optional<double> last;
    };

    void handle(const XiEvent& ev);
    void handleKey(const XiEvent& ev, bool press);
    void handleButton(const XiEvent& ev, bool press);
    void handleMotion(const XiEvent& ev);
    void handleRawMotion(const XiEvent& ev);
    std::uint64_t currentFlags(unsigned lockedMods, int xKeycode, bool press) const;
    EventServices::TapDecision deliver(InputEvent& event, int sourceId);
    std::map<int, ScrollAxis>& scrollAxesOf(int sourceId);

    X11Connection& connection_;
    const X11Devices& devices_;
    X11KeyState& keyState_;
    X11Keymap& keymap_;
    X11Grabs& grabs_;
    X11Pointer& pointer_;
    const HeldModifiers& held_;
    Options options_;
    EventServices::TapCallback tap_;
    std::uint64_t handledInputEvents_ = 0;

    struct PendingMotion {
        double dx = 0;
        double dy = 0;
        int sourceId = 0;
        Time time = 0;
    };
    std::optional<PendingMotion> pendingMotion_;
    std::set<std::int64_t> buttonsHeld_;
    std::map<int, std::map<int, ScrollAxis>> scrollAxes_;
    struct LastPress {
        unsigned xButton = 0;
        Time time = 0;
        double x = 0;
        double y = 0;
        std::int64_t count = 0;
    } lastPress_;
};

} // namespace tw
