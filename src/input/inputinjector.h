#pragma once

#include "eventservices.h"
#include "inputevent.h"

#include "core/clock.h"
#include "core/message.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tw {

// Replays the peer's input messages as synthetic events, keeping what the messages leave
// implicit: its own pointer position, the keys and buttons it holds, the pointer flags.
class InputInjector {
  public:
    InputInjector(EventServices& services, const Clock& clock);

    // Injects one input message; every other case is ignored.
    void handle(const Message& message);
    // Releases every key, button and modifier this injector holds down.
    void releaseAll();

    Point cursor() const { return cursor_; }
    void setCursor(Point cursor) { cursor_ = cursor; }
    const std::set<std::uint16_t>& keysDown() const { return keysDown_; }
    const std::set<std::int64_t>& buttonsDown() const { return buttonsDown_; }
    std::uint64_t flags() const { return flags_; }

    // Keeps a point on a display: unchanged when some display holds it, else the nearest
    // edge point of the nearest display (earlier displays win ties).
    static Point clampToDisplays(Point point, const std::vector<Rect>& displays);

    // After each injected motion: where the cursor went, and the motion that moved it (the
    // displays' edges may have stopped it short).
    std::function<void(Point cursor, double dx, double dy)> onMoved;

    // Pointer position is re-read from the system after this long without injected motion.
    static constexpr double motionPause = 0.3;

  private:
    void injectKey(const msg::Key& key);
    void injectFlags(const msg::Flags& flags);
    void injectScroll(const ScrollData& data);
    void moveMouse(double dx, double dy);
    void postButton(std::int64_t button, bool down, std::int64_t clicks);
    void postSystemDefined(std::int16_t subtype, std::int64_t data1, std::int64_t data2);
    void refreshCursorAfterPause();
    void post(InputEvent event);

    EventServices& services_;
    const Clock& clock_;
    Point cursor_;
    std::optional<double> lastMove_;
    std::vector<Rect> displays_;
    bool displaysFresh_ = false;
    std::set<std::uint16_t> keysDown_;
    std::set<std::int64_t> buttonsDown_;
    std::uint64_t flags_ = 0;
};

} // namespace tw
