#pragma once

#include "input/edgewatch.h"

#include <QByteArray>
#include <QObject>

#include "x11handles.h"

#include <memory>
#include <vector>

class QSocketNotifier;

namespace tw {

// The pointer at the desktop's edge on an X display: XFixes pointer barriers just past the
// watched segments stop nothing the screen would not stop anyway, and the server reports
// each motion that runs into one (XInput 2.3 barrier events), with the motion it stopped.
// A connection of its own, so that it shares no state with the event services.
class X11EdgeWatch final : public QObject, public EdgeWatch {
  public:
    // Unavailable when the display cannot be opened or lacks barriers (or on Wayland, where
    // an X client does not see the desktop's pointer).
    explicit X11EdgeWatch(const QByteArray& displayName = {}, bool onWayland = false);
    ~X11EdgeWatch() override;

    bool available() const override { return available_; }
    void watch(const std::vector<EdgeSwitch::Segment>& segments, EdgeSwitch::Side side) override;

    // Reads and handles every event the connection holds.
    void processPendingEvents();

  private:
    void dropBarriers();
    bool buttonHeld(int deviceId);

    x11::DisplayHandle display_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    int xiOpcode_ = 0;
    int randrEventBase_ = -1;
    bool available_ = false;
    std::vector<XID> barriers_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tw
