#pragma once

#include <QProcessEnvironment>

namespace tw::WaylandSession {

// A Wayland session: XDG_SESSION_TYPE says so or WAYLAND_DISPLAY is set. Its input must go
// through the compositor; Xwayland would reach only X programs.
bool isWayland(const QProcessEnvironment& environment);

} // namespace tw::WaylandSession
