#include "portaldevice.h"

#include "input/inputinjector.h"
#include "platform/evdev/evdevkeytable.h"

#include <cmath>

namespace tw {

namespace {

Point centre(const Rect& r) {
    return {r.x + std::floor(r.width / 2), r.y + std::floor(r.height / 2)};
}

} // namespace

void PortalDevice::started(const std::vector<Rect>& displays) {
    if (!location_ && !displays.empty())
        location_ = centre(displays.front());
}

void PortalDevice::moveTo(Point location, const std::vector<Rect>& displays) {
    if (displays.empty())
        return;
    const Point from = location_.value_or(centre(displays.front()));
    const Point to = InputInjector::clampToDisplays(location, displays);
    if (to != from)
        portal_.notifyPointerMotion(to.x - from.x, to.y - from.y);
    location_ = to;
}

void PortalDevice::scroll(const Scroll& s) {
    if (!s.clicks) {
        if (s.vertical != 0 || s.horizontal != 0 || s.ended)
            portal_.notifyPointerAxis(s.horizontal, s.vertical, s.ended);
        return;
    }
    if (s.vertical != 0)
        portal_.notifyPointerAxisDiscrete(RemoteDesktopPortal::Axis::vertical,
                                          static_cast<int>(s.vertical));
    if (s.horizontal != 0)
        portal_.notifyPointerAxisDiscrete(RemoteDesktopPortal::Axis::horizontal,
                                          static_cast<int>(s.horizontal));
}

// The portal types evdev codes with the user's layout and offers no keymap to search, so a
// media key goes as the key that carries its keysym on every layout.
std::optional<std::uint32_t> PortalDevice::keyOfKeysym(std::uint32_t keysym) const {
    const auto type = EvdevKeyTable::mediaKeyType(keysym);
    if (!type)
        return std::nullopt;
    return EvdevKeyTable::mediaEvdev(*type);
}

} // namespace tw
