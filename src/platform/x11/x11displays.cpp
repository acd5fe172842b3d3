/*
 * Returns monitor rectangles in root window coordinates, keeping no copy between calls.
 */
#include <QObject>

#include "x11displays.h"

#include "x11connection.h"
#include "x11devices.h"

namespace tw {

X11Displays::X11Displays(X11Connection& connection, const X11Devices& devices)
    : connection_(connection), devices_(devices) {}

std::vector<Rect> X11Displays::activeDisplayBounds() {
    Display* dpy = connection_.display();
    std::vector<Rect> displays;
    if (devices_.haveRandr15) {
        int count = 0;
        x11::MonitorList monitors(XRRGetMonitors(dpy, connection_.root(), True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors.get()[i];
            const Rect r{double(m.x), double(m.y), double(m.width), double(m.height)};
            // The others keep the server's order: monitors A, B, C with C primary come out as C,
            // A, B.
            if (m.primary)
                displays.insert(displays.begin(), r);
            else
                displays.push_back(r);
        }
    }
    // Also reached when RandR 1.5 is there but lists no monitor, so the result is never empty.
    if (displays.empty()) {
        const int screen = DefaultScreen(dpy);
        displays.push_back(
            {0, 0, double(DisplayWidth(dpy, screen)), double(DisplayHeight(dpy, screen))});
    }
    return displays;
}

} // namespace tw
