#include "remotedesktopportal.h"

#include "core/logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tw {

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

RemoteDesktopPortal::RemoteDesktopPortal(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

RemoteDesktopPortal::~RemoteDesktopPortal() = default;

void RemoteDesktopPortal::start(const QString& restoreToken) {
    ++attempt_;
    session_.reset();
    setState(State::starting);
    readVersion([this, restoreToken] { createSession(restoreToken); });
}

void RemoteDesktopPortal::probe() {
    ++attempt_;
    session_.reset();
    readVersion([this] { setState(State::idle); });
}

void RemoteDesktopPortal::readVersion(std::function<void()> then) {
    QDBusMessage get = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path,
                                                      propertiesInterface, QStringLiteral("Get"));
    get.setArguments({interface, QStringLiteral("version")});
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(get), this);
    const unsigned attempt = attempt_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, attempt, then = std::move(then)] {
                watcher->deleteLater();
                if (attempt != attempt_)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *watcher;
                if (reply.isError()) {
                    qCInfo(lcInput) << "no RemoteDesktop portal:" << reply.error().name();
                    setState(State::absent);
                    return;
                }
                version_ = reply.value().variant().toUInt();
                then();
            });
}

void RemoteDesktopPortal::createSession(const QString& restoreToken) {
    const QString token = PortalRequest::newToken();
    const unsigned attempt = attempt_;
    PortalRequest::send(connection_, interface, QStringLiteral("CreateSession"), {},
                        {{QStringLiteral("session_handle_token"), token}}, this,
                        [this, attempt, restoreToken](PortalRequest::Response response,
                                                      const QVariantMap& results) {
                            if (attempt != attempt_)
                                return;
                            const QString handle =
                                results.value(QStringLiteral("session_handle")).toString();
                            if (response != PortalRequest::Response::success || handle.isEmpty()) {
                                fail(response);
                                return;
                            }
                            session_ = std::make_unique<PortalSession>(connection_, handle);
                            connect(session_.get(), &PortalSession::closed, this, [this] {
                                qCInfo(lcInput) << "the desktop closed the remote-desktop session";
                                setState(State::ended);
                            });
                            selectDevices(restoreToken);
                        });
}

void RemoteDesktopPortal::selectDevices(const QString& restoreToken) {
    QVariantMap options{{QStringLiteral("types"), keyboardDevice | pointerDevice}};
    if (version_ >= restoreVersion) {
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), restoreToken);
    }
    const unsigned attempt = attempt_;
    PortalRequest::send(connection_, interface, QStringLiteral("SelectDevices"),
                        {QVariant::fromValue(session_->objectPath())}, options, this,
                        [this, attempt](PortalRequest::Response response, const QVariantMap&) {
                            if (attempt != attempt_)
                                return;
                            if (response != PortalRequest::Response::success) {
                                fail(response);
                                return;
                            }
                            startSession();
                        });
}

void RemoteDesktopPortal::startSession() {
    const unsigned attempt = attempt_;
    PortalRequest::send(
        connection_, interface, QStringLiteral("Start"),
        {QVariant::fromValue(session_->objectPath()), QString()}, {}, this,
        [this, attempt](PortalRequest::Response response, const QVariantMap& results) {
            if (attempt != attempt_)
                return;
            // A spent token is no use again, whatever the answer.
            Q_EMIT restoreTokenChanged(results.value(QStringLiteral("restore_token")).toString());
            const std::uint32_t devices = results.value(QStringLiteral("devices")).toUInt();
            const std::uint32_t wanted = keyboardDevice | pointerDevice;
            if (response != PortalRequest::Response::success || (devices & wanted) != wanted) {
                fail(response);
                return;
            }
            setState(State::started);
        });
}

void RemoteDesktopPortal::fail(PortalRequest::Response response) {
    switch (response) {
    case PortalRequest::Response::success:
        qCInfo(lcInput) << "the RemoteDesktop portal left out the keyboard or the pointer";
        break;
    case PortalRequest::Response::cancelled:
        qCInfo(lcInput) << "remote-desktop access was refused";
        break;
    case PortalRequest::Response::other:
        qCInfo(lcInput) << "the RemoteDesktop portal failed to start a session";
        break;
    }
    session_.reset();
    setState(State::refused);
}

void RemoteDesktopPortal::setState(State state) {
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT stateChanged();
}

void RemoteDesktopPortal::notify(const QString& method, const QVariantList& arguments,
                                 const QVariantMap& options) {
    if (state_ != State::started || !session_ || session_->isClosed())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path,
                                                       interface, method);
    call.setArguments(QVariantList{QVariant::fromValue(session_->objectPath()), options} +
                      arguments);
    connection_.send(call);
}

void RemoteDesktopPortal::notifyKeyboardKeycode(std::uint32_t evdev, bool down) {
    notify(QStringLiteral("NotifyKeyboardKeycode"),
           {static_cast<int>(evdev), static_cast<uint>(down ? 1 : 0)});
}

void RemoteDesktopPortal::notifyPointerButton(std::uint32_t evdev, bool down) {
    notify(QStringLiteral("NotifyPointerButton"),
           {static_cast<int>(evdev), static_cast<uint>(down ? 1 : 0)});
}

void RemoteDesktopPortal::notifyPointerMotion(double dx, double dy) {
    notify(QStringLiteral("NotifyPointerMotion"), {dx, dy});
}

void RemoteDesktopPortal::notifyPointerAxis(double dx, double dy, bool finish) {
    notify(QStringLiteral("NotifyPointerAxis"), {dx, dy}, {{QStringLiteral("finish"), finish}});
}

void RemoteDesktopPortal::notifyPointerAxisDiscrete(Axis axis, int steps) {
    uint which = 0;
    switch (axis) {
    case Axis::vertical:
        which = 0;
        break;
    case Axis::horizontal:
        which = 1;
        break;
    }
    notify(QStringLiteral("NotifyPointerAxisDiscrete"), {which, steps});
}

} // namespace tw
