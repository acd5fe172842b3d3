#include "sessioneventservices.h"

#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandkeyboardlayout.h"
#include "platform/wayland/waylandsession.h"

#include <QCoreApplication>

// Last: the X11 headers define macros that clash with Qt's names.
#include "platform/x11/x11eventservices.h"

namespace tw::SessionEventServices {

std::unique_ptr<EventServices> open(const QProcessEnvironment& environment, QString* why) {
    if (WaylandSession::isWayland(environment)) {
        auto services = WaylandEventServices::open(
            WaylandKeyboardLayout::userLayout(environment),
            environment.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit());
        if (!services)
            *why = QCoreApplication::translate(
                "tw::SessionEventServices",
                "no Wayland compositor to share the keyboard and mouse of.");
        return services;
    }
    auto services =
        X11EventServices::open(environment.value(QStringLiteral("DISPLAY")).toLocal8Bit());
    if (!services)
        *why = QCoreApplication::translate("tw::SessionEventServices",
                                           "no X display to share the keyboard and mouse of.");
    return services;
}

} // namespace tw::SessionEventServices
