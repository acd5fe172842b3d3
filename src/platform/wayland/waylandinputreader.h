#pragma once

#include "input/eventservices.h"

#include <QObject>
#include <QTimer>

#include "waylandhandles.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace tw {

class HeldModifiers;

// Turns what the compositor sends the capture surface into input events for the tap, as the
// X11 reader does with XInput 2: keys with their modifier flags and auto-repeat (Wayland
// leaves repeating to the client), buttons with click counts, relative motion, wheel clicks
// and smooth scrolling.
class WaylandInputReader : public QObject {
  public:
    // The desktop's double-click interval and how far the mouse may move between the presses.
    static constexpr std::uint32_t doubleClickIntervalMs = 400;
    static constexpr double doubleClickDistance = 4;

    // posted: the modifiers this program holds on its own virtual keyboard.
    WaylandInputReader(xkb_context* context, const HeldModifiers& posted,
                       QObject* parent = nullptr);

    void setTap(EventServices::TapCallback tap) { tap_ = std::move(tap); }
    bool hasTap() const { return static_cast<bool>(tap_); }
    // Where events say the pointer is: it stays locked in place while they come.
    void setLocation(Point location) { location_ = location; }

    // wl_keyboard's keymap file; a keymap that does not compile keeps the previous one.
    void keymap(int fd, std::uint32_t size);
    void repeatInfo(std::int32_t rate, std::int32_t delayMs);
    // The keyboard focus came with these keys already down.
    void enter(const std::vector<std::uint32_t>& keys);
    // The focus went: nothing is taken as held any more.
    void leave();
    void key(std::uint32_t evdev, bool pressed, std::uint32_t timeMs);
    void modifiers(std::uint32_t locked);
    void button(std::uint32_t evdev, bool pressed, std::uint32_t timeMs);
    void relativeMotion(double dx, double dy);
    void axis(std::uint32_t axis, double value);
    void axisSource(std::uint32_t source) { scroll_.source = source; }
    void axisDiscrete(std::uint32_t axis, std::int32_t discrete);
    void frame();

  private:
    std::uint64_t currentFlags(std::optional<std::uint32_t> capsPress = std::nullopt) const;
    void deliverKey(std::uint32_t evdev, bool pressed, bool repeat);
    void repeatTick();
    void deliver(InputEvent& event);

    const HeldModifiers& posted_;
    xkb_context* context_;
    wayland::XkbKeymap keymap_;
    EventServices::TapCallback tap_;
    Point location_;
    std::set<std::uint32_t> keysDown_;
    bool capsLocked_ = false;
    std::uint32_t capsMask_ = 0;

    QTimer repeatTimer_;
    std::int32_t repeatRate_ = 25;
    std::int32_t repeatDelayMs_ = 600;
    std::optional<std::uint32_t> repeatKey_;

    std::set<std::int64_t> buttonsHeld_;
    struct LastPress {
        std::uint32_t evdev = 0;
        std::uint32_t timeMs = 0;
        std::int64_t count = 0;
        // Motion since the press.
        double dx = 0;
        double dy = 0;
    } lastPress_;

    struct Scroll {
        std::optional<std::uint32_t> source;
        double value[2] = {0, 0};
        std::int32_t discrete[2] = {0, 0};
        bool any = false;
    } scroll_;
};

} // namespace tw
