#pragma once

#include "input/eventservices.h"

#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace tw::SessionEventServices {

// The event services of the session the program runs in: the compositor's in a Wayland
// session, never Xwayland's (through it, input would reach only X programs); the X
// display's otherwise. None, with the reason in *why, when that display cannot be reached.
std::unique_ptr<EventServices> open(const QProcessEnvironment& environment, QString* why);

} // namespace tw::SessionEventServices
