#pragma once

#include "evdevdevice.h"

#include "input/eventservices.h"
#include "input/heldmodifiers.h"
#include "input/postkind.h"

#include <cstdint>
#include <optional>
#include <set>

namespace tw {

// Posts events through a device that takes evdev codes, keeping what every such backend would
// otherwise repeat: the keys, buttons and modifiers held, the modifier keys an event's flags
// call for, the checks on scroll amounts, media keys without the power key, and the pointer
// location last posted (no such backend can read it back).
class EvdevPoster {
  public:
    // The held modifiers are the poster's own bookkeeping, kept outside so that others may
    // read them (capture tells apart the modifiers it sees held from those posted).
    EvdevPoster(EvdevDevice& device, HeldModifiers& heldModifiers);

    // False when the event has no form here or the device does not take input.
    bool post(const InputEvent& event, EventServices::PostLocation location,
              const std::vector<Rect>& displays);
    void postModifierRelease();
    void warpPointer(Point location, const std::vector<Rect>& displays);
    // Releases every key and button held down through this poster.
    void releaseHeld();
    // The device went away with everything it held: nothing is held any more.
    void forgetHeld();

    std::optional<Point> location() const { return location_; }
    void setLocation(Point location) { location_ = location; }

  private:
    void key(std::uint32_t evdev, bool down);
    void keyCode(std::uint16_t keyCode, bool down);
    void syncModifiers(std::uint64_t flags, std::optional<std::uint16_t> changedKey = {});
    void syncCapsLock(std::uint64_t flags, bool capsKeyPressed);
    bool postAs(PostKind kind, const InputEvent& event, EventServices::PostLocation location,
                const std::vector<Rect>& displays);
    bool postKey(const InputEvent& event);
    bool postButton(const InputEvent& event, bool down, const std::vector<Rect>& displays);
    bool postScroll(const InputEvent& event);
    bool postSystemDefined(const InputEvent& event);
    void moveTo(Point location, const std::vector<Rect>& displays);

    EvdevDevice& device_;
    std::optional<Point> location_;
    std::optional<Point> postedLocation_;
    std::set<std::uint32_t> keysHeld_;
    HeldModifiers& heldModifiers_;
    std::set<std::uint32_t> buttonsHeld_;
};

} // namespace tw
