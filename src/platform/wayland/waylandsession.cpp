/*
 * The environment alone decides; WAYLAND_DISPLAY counts only when it holds text, whatever
 * XDG_SESSION_TYPE says.
 */
#include "waylandsession.h"

namespace tw::WaylandSession {

bool isWayland(const QProcessEnvironment& environment) {
    if (environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland"))
        return true;
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

} // namespace tw::WaylandSession
