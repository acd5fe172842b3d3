#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tw {

// The modifier keys a posting backend holds down on its synthetic keyboard, in wire key
// codes. A backend asks which presses and releases make its keys match an event's flags,
// posts them in that order, and releases whatever is left when it ends. Caps Lock is a lock,
// not a held key: it is never in here.
class HeldModifiers {
  public:
    struct Change {
        std::uint16_t keyCode;
        bool press;
        bool operator==(const Change&) const = default;
    };

    // Releases first, then presses, and takes them as done. A modifier whose flags name no
    // side is held on changedKey when that is one of its keys, else on the side already held,
    // else on the left.
    std::vector<Change> sync(std::uint64_t flags, std::optional<std::uint16_t> changedKey = {});
    // A modifier key posted as a plain key press or release.
    void set(std::uint16_t keyCode, bool down);
    // Every held key, now taken as released.
    std::vector<std::uint16_t> releaseAll();
    bool holds(std::uint16_t keyCode) const { return held_.contains(keyCode); }
    bool empty() const { return held_.empty(); }

    // The flag bits of the held keys and of those physicallyDown says are down.
    std::uint64_t flags(const std::function<bool(std::uint16_t keyCode)>& physicallyDown) const;

  private:
    std::set<std::uint16_t> held_;
};

} // namespace tw
