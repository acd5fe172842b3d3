#include "swayservices.h"

#include "platform/wayland/waylandkeyboardlayout.h"

#include <QFile>

using namespace tw;

std::unique_ptr<WaylandEventServices> SwayServices::open(const SwaySession& sway,
                                                         const QByteArray& envLayout) {
    qputenv("XKB_DEFAULT_LAYOUT", envLayout);
    auto services =
        WaylandEventServices::open(WaylandKeyboardLayout::userLayout(sway.clientEnvironment()),
                                   QFile::encodeName(sway.waylandSocket()));
    qunsetenv("XKB_DEFAULT_LAYOUT");
    return services;
}
