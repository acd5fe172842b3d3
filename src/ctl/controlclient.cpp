#include "controlclient.h"

#include "control/controlprotocol.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace tw {

ControlClient::ControlClient(QDBusConnection bus, int callTimeoutMs)
    : bus_(std::move(bus)), program_(bus_) {
    program_.setTimeout(callTimeoutMs);
}

bool ControlClient::open(QDBusError* error) {
    if (!bus_.isConnected() || !bus_.interface()) {
        *error =
            QDBusError(QDBusError::Disconnected, QStringLiteral("No session bus is available."));
        return false;
    }
    const QDBusReply<bool> owned = bus_.interface()->isServiceRegistered(control::serviceName);
    if (!owned.isValid()) {
        *error = owned.error();
        return false;
    }
    if (!owned.value()) {
        *error =
            QDBusError(QDBusError::ServiceUnknown, QStringLiteral("Twinhollow is not running."));
        return false;
    }
    // Subscribed before the first read, so no change falls between the two.
    watcher_ = new QDBusServiceWatcher(control::serviceName, bus_,
                                       QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &ControlClient::gone);
    bus_.connect(control::serviceName, control::objectPath,
                 QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    *error = program_.read();
    return !error->isValid();
}

QDBusError ControlClient::call(QDBusPendingReply<> reply) {
    reply.waitForFinished();
    if (reply.isError())
        return reply.error();
    return program_.read();
}

void ControlClient::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& invalidated) {
    if (interface != control::interfaceName)
        return;
    QVariantMap changes;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        changes.insert(it.key(), ControlSnapshot::typed(it.key(), it.value()));
    // A failed read leaves the last view; the program's leaving is reported through gone().
    program_.read();
    // On a bus other users can reach, the code is only named as changed: its value is read.
    for (const QString& name : invalidated)
        changes.insert(name, program_.values().value(name));
    Q_EMIT this->changed(changes);
}

} // namespace tw
