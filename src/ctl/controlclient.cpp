/*
 * Keeps a local copy of the Twinhollow service's properties and sends it method calls over D-Bus.
 * open() checks the bus and the service, subscribes to changes and fills state_ through refresh().
 * From then on a PropertiesChanged signal for the control interface leads to another full read and
 * is passed on as changed(). Values from both the read and the signal go through plain(), which
 * turns the compound ones into ordinary maps and lists. Calls block the thread, with
 * callTimeoutMs_ as their limit.
 */
#include "controlclient.h"

#include "control/controlprotocol.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace tw {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

ControlClient::ControlClient(QDBusConnection bus, int callTimeoutMs)
    : bus_(std::move(bus)), callTimeoutMs_(callTimeoutMs) {
    control::registerTypes();
}

// Writes *error on every path, so the pointer must not be null; after success it holds an invalid
// QDBusError, which means no error.
bool ControlClient::open(QDBusError* error) {
    if (!bus_.isConnected() || !bus_.interface()) {
        *error =
            QDBusError(QDBusError::Disconnected, QStringLiteral("No session bus is available."));
        return false;
    }
    // Asked before subscribing, so that a program that is not running is told apart from a bus
    // that fails to answer.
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
    // The slot is named by its signature text, so it has to change together with
    // onPropertiesChanged(); a mismatch shows only at run time.
    bus_.connect(control::serviceName, control::objectPath, propertiesInterface,
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    *error = refresh();
    return !error->isValid();
}

QDBusError ControlClient::call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(control::serviceName, control::objectPath,
                                                          control::interfaceName, method);
    message.setArguments(arguments);
    // QDBus::Block waits without running the event loop, so no property signal is handled halfway
    // through a call.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, callTimeoutMs_);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return QDBusError(reply);
    return {};
}

QDBusError ControlClient::refresh() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        control::serviceName, control::objectPath, propertiesInterface, QStringLiteral("GetAll"));
    message << control::interfaceName;
    const QDBusReply<QVariantMap> reply = bus_.call(message, QDBus::Block, callTimeoutMs_);
    if (!reply.isValid())
        return reply.error();
    // Built aside and assigned whole, so a property missing from the reply does not linger in
    // state_.
    QVariantMap state;
    const QVariantMap values = reply.value();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        state.insert(it.key(), plain(it.key(), it.value()));
    state_ = state;
    return {};
}

// A value may come wrapped in a QDBusVariant, and compound ones can arrive as undecoded D-Bus
// arguments, which qdbus_cast reads as the type expected for that property name. A new compound
// property needs its own branch here; without one it is returned as it came, apart from the
// wrapping.
QVariant ControlClient::plain(const QString& property, const QVariant& value) {
    const QVariant inner = value.metaType() == QMetaType::fromType<QDBusVariant>()
                               ? value.value<QDBusVariant>().variant()
                               : value;
    if (property == QLatin1String("peer")) {
        const control::PeerMap peer = qdbus_cast<control::PeerMap>(inner);
        QVariantMap map;
        for (auto it = peer.cbegin(); it != peer.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    if (property == QLatin1String("pairingHosts")) {
        QVariantList list;
        for (const control::HostEntry& host : qdbus_cast<control::HostList>(inner))
            list << QVariantMap{{QStringLiteral("id"), host.id},
                                {QStringLiteral("name"), host.name}};
        return list;
    }
    if (property == QLatin1String("hotkeys")) {
        const control::HotkeyMap hotkeys = qdbus_cast<control::HotkeyMap>(inner);
        QVariantMap map;
        for (auto it = hotkeys.cbegin(); it != hotkeys.cend(); ++it) {
            map.insert(it.key(), QVariantMap{{QStringLiteral("keyCode"), it->keyCode},
                                             {QStringLiteral("modifiers"), it->modifiers},
                                             {QStringLiteral("display"), it->display}});
        }
        return map;
    }
    return inner;
}

void ControlClient::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                        const QStringList& invalidated) {
    if (interface != control::interfaceName)
        return;
    QVariantMap changes;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        changes.insert(it.key(), plain(it.key(), it.value()));
    // A failed read leaves the last view; the program's leaving is reported through gone().
    refresh();
    // On a bus other users can reach, the code is only named as changed: its value is read.
    for (const QString& name : invalidated)
        changes.insert(name, state_.value(name));
    // Sent last, after state_ has been read again. The "this->" is needed because the parameter
    // named changed hides the signal.
    Q_EMIT this->changed(changes);
}

} // namespace tw
