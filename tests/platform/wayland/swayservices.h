#pragma once

#include "swaysession.h"

#include "platform/wayland/waylandeventservices.h"

#include <QByteArray>

#include <memory>

// The event services on a test sway, with the keyboard layout that the user's environment
// names (XKB_DEFAULT_LAYOUT here), as the program opens them at start-up.
class SwayServices {
  public:
    static std::unique_ptr<tw::WaylandEventServices> open(const SwaySession& sway,
                                                          const QByteArray& envLayout = "us");
};
