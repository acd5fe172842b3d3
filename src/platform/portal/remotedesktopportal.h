#pragma once

#include "portalrequest.h"
#include "portalsession.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

// A session of the RemoteDesktop portal that posts keyboard and pointer input: created,
// its devices chosen (asking the portal to remember the user's consent where its version can)
// and started, which is when the desktop shows its consent dialog. The notify calls go out
// without awaiting replies; the portal answers a bad one with an error nobody waits for.
class RemoteDesktopPortal final : public QObject {
    Q_OBJECT

  public:
    enum class State {
        // Not started yet.
        idle,
        // No RemoteDesktop portal answered.
        absent,
        starting,
        started,
        // The user said no, or the portal failed to start the session.
        refused,
        // The portal or the desktop closed a started session.
        ended,
    };
    enum class Axis { vertical, horizontal };

    static inline const QString interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
    // Device types of SelectDevices and Start.
    static constexpr std::uint32_t keyboardDevice = 1;
    static constexpr std::uint32_t pointerDevice = 2;
    // Remember the consent until the user revokes it.
    static constexpr std::uint32_t persistUntilRevoked = 2;
    // The interface version that takes restore tokens.
    static constexpr std::uint32_t restoreVersion = 2;

    explicit RemoteDesktopPortal(QDBusConnection connection, QObject* parent = nullptr);
    ~RemoteDesktopPortal() override;

    // Closes any session and starts a new one; restoreToken, when the portal takes one, lets
    // it skip the dialog.
    void start(const QString& restoreToken);
    // Asks only whether the portal is there: idle when it is, absent when not.
    void probe();
    State state() const { return state_; }
    // The interface version the portal reported; 0 before it answered or when it is absent.
    std::uint32_t version() const { return version_; }

    void notifyKeyboardKeycode(std::uint32_t evdev, bool down);
    void notifyPointerButton(std::uint32_t evdev, bool down);
    void notifyPointerMotion(double dx, double dy);
    // Smooth scrolling in pixels, down and right positive; finish ends the gesture.
    void notifyPointerAxis(double dx, double dy, bool finish);
    // Wheel clicks, down and right positive.
    void notifyPointerAxisDiscrete(Axis axis, int steps);

  Q_SIGNALS:
    void stateChanged();
    // The token to start with next time; empty when the portal gave none.
    void restoreTokenChanged(const QString& token);

  private:
    void readVersion(std::function<void()> then);
    void createSession(const QString& restoreToken);
    void selectDevices(const QString& restoreToken);
    void startSession();
    void setState(State state);
    void fail(PortalRequest::Response response);
    void notify(const QString& method, const QVariantList& arguments,
                const QVariantMap& options = {});

    QDBusConnection connection_;
    std::unique_ptr<PortalSession> session_;
    State state_ = State::idle;
    std::uint32_t version_ = 0;
    // Bumped by every start, so that the answers of an abandoned one are ignored.
    unsigned attempt_ = 0;
};

} // namespace tw
