#include "sessioneventservices.h"

#include "spliteventservices.h"

#include "platform/portal/portaleventservices.h"
#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandkeyboardlayout.h"
#include "platform/wayland/waylandsession.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

// Last: the X11 headers define macros that clash with Qt's names.
#include "platform/x11/x11eventservices.h"

namespace tw::SessionEventServices {

namespace {

// Qt reads the outputs through wl_output and xdg-output; the primary one comes first.
std::vector<Rect> screenBounds() {
    std::vector<Rect> displays;
    if (!qGuiApp)
        return displays;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const Rect r{double(g.x()), double(g.y()), double(g.width()), double(g.height())};
        if (screen == primary)
            displays.insert(displays.begin(), r);
        else
            displays.push_back(r);
    }
    return displays;
}

std::unique_ptr<EventServices> portalServices(const QProcessEnvironment& environment,
                                              QSettings* settings, const QDBusConnection& bus) {
    PortalEventServices::Options options;
    options.displays = &screenBounds;
    options.layout = WaylandKeyboardLayout::userLayout(environment);
    if (settings) {
        options.restoreToken = settings->value(remoteDesktopTokenKey).toString();
        options.storeRestoreToken = [settings](const QString& token) {
            if (token.isEmpty())
                settings->remove(remoteDesktopTokenKey);
            else
                settings->setValue(remoteDesktopTokenKey, token);
            settings->sync();
        };
    }
    return std::make_unique<PortalEventServices>(bus, std::move(options));
}

} // namespace

std::unique_ptr<EventServices> open(const QProcessEnvironment& environment, QString* why,
                                    QSettings* settings, const QDBusConnection& bus) {
    if (WaylandSession::isWayland(environment)) {
        auto services = WaylandEventServices::open(
            WaylandKeyboardLayout::userLayout(environment),
            environment.value(QStringLiteral("WAYLAND_DISPLAY")).toLocal8Bit(), bus);
        if (!services) {
            *why = QCoreApplication::translate(
                "tw::SessionEventServices",
                "no Wayland compositor to share the keyboard and mouse of.");
            return nullptr;
        }
        if (services->canPost())
            return services;
        // Neither wlroots' virtual devices nor a session of GNOME's own (KDE Plasma, or GNOME
        // where its own session does not start): the desktop's portal posts. The portal takes no
        // input, so where the compositor offers the capture window's protocols, that still drives.
        auto portal = portalServices(environment, settings, bus);
        if (!services->listenEventAccess())
            return portal;
        return std::make_unique<SplitEventServices>(std::move(services), std::move(portal));
    }
    auto services =
        X11EventServices::open(environment.value(QStringLiteral("DISPLAY")).toLocal8Bit());
    if (!services)
        *why = QCoreApplication::translate("tw::SessionEventServices",
                                           "no X display to share the keyboard and mouse of.");
    return services;
}

} // namespace tw::SessionEventServices
