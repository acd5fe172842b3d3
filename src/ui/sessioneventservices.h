#pragma once

#include "input/eventservices.h"

#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QSettings;

namespace tw::SessionEventServices {

// Where the RemoteDesktop portal's consent is kept between runs, so the user is asked once.
inline const QString remoteDesktopTokenKey = QStringLiteral("remoteDesktopRestoreToken");

// The event services of the session the program runs in: the compositor's in a Wayland
// session, never Xwayland's (through it, input would reach only X programs); the X
// display's otherwise. A compositor without virtual input of its own is driven through the
// RemoteDesktop portal, whose consent is kept in settings when given, while the compositor's
// capture window still takes this machine's input where it can. None, with the reason in
// *why, when that display cannot be reached. The bus is the session's (the compositor's own
// services and the portal).
std::unique_ptr<EventServices> open(const QProcessEnvironment& environment, QString* why,
                                    QSettings* settings = nullptr,
                                    const QDBusConnection& bus = QDBusConnection::sessionBus());

} // namespace tw::SessionEventServices
