#include "sessionclipboard.h"

#include "platform/desktop/qtclipboard.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandsession.h"

namespace tw::SessionClipboard {

std::unique_ptr<Clipboard> open(const QProcessEnvironment& environment, QClipboard& qt,
                                std::unique_ptr<Clipboard> focused) {
    if (!WaylandSession::isWayland(environment))
        return std::make_unique<QtClipboard>(qt);
    if (auto dataControl = WaylandClipboard::open(
            environment.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit()))
        return dataControl;
    return focused;
}

} // namespace tw::SessionClipboard
