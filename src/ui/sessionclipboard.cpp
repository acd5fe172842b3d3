#include "sessionclipboard.h"

#include "spliteventservices.h"

#include "platform/desktop/qtclipboard.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandfocusclipboard.h"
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

std::unique_ptr<Clipboard> focused(EventServices& events) {
    // Where the portal posts, the compositor's services still hold the capture window.
    auto* split = dynamic_cast<SplitEventServices*>(&events);
    auto* wayland = dynamic_cast<WaylandEventServices*>(split ? &split->capturing() : &events);
    if (!wayland)
        return nullptr;
    return WaylandFocusClipboard::open(wayland->display(), wayland->seat(), wayland->capture());
}

} // namespace tw::SessionClipboard
