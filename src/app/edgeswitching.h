#pragma once

#include "core/message.h"
#include "input/edgeswitch.h"
#include "input/edgewatch.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QSettings;

namespace tw {

class ControlCoordinator;
class EventServices;
class InputInjector;
class PeerLink;

// Control crosses to the other machine when the pointer is pushed past the screen's edge on
// the side where it stands, and comes back over the opposite edge there. Watches the edge
// exactly while a push there may cross; keeps why it cannot.
class EdgeSwitching : public QObject {
    Q_OBJECT

  public:
    struct Services {
        EventServices& events;
        const Clock& clock;
        QSettings& settings;
        // None where the desktop hides the pointer at the edge.
        EdgeWatch* edgeWatch;
        InputInjector& injector;
        PeerLink& link;
        ControlCoordinator& control;
    };

    // Reads the stored settings; watches nothing until update.
    explicit EdgeSwitching(Services services, QObject* parent = nullptr);
    ~EdgeSwitching() override;

    EdgeSwitching(const EdgeSwitching&) = delete;
    EdgeSwitching& operator=(const EdgeSwitching&) = delete;

    static std::optional<EdgeSwitch::Side> sideNamed(const QString& name);
    static QString nameOf(EdgeSwitch::Side side);

    // This desktop can watch the edge.
    bool available() const;
    bool enabled() const { return enabled_; }
    EdgeSwitch::Side side() const { return side_; }
    // Why edge switching cannot work here, or empty when it can.
    const QString& unavailable() const { return unavailable_; }

    // Stored.
    void setEnabled(bool enabled);
    // Stored, and sent to the peer, which takes the opposite side.
    void setSide(EdgeSwitch::Side side);
    // Follows the link, the peer's extensions, the control and the monitors.
    void update();

  Q_SIGNALS:
    void enabledChanged();
    void sideChanged();
    void unavailableChanged();

  private:
    void handle(const Message& message);
    bool peerSpeaksEdge() const;
    void pushed(const EdgeWatch::Push& push);
    void injectedMotion(Point cursor, double dx, double dy);
    void storeSide(EdgeSwitch::Side side);
    void placePointerAtEdge(double fraction, bool injected);

    Services services_;
    EdgeSwitch edgeSwitch_;
    bool enabled_ = false;
    EdgeSwitch::Side side_ = EdgeSwitch::Side::right;
    QString unavailable_;
    // What the edge watch was last given.
    std::vector<EdgeSwitch::Segment> watchedSegments_;
};

} // namespace tw
