#include "controlstatemirror.h"

#include "controlprotocol.h"

#include "app/appstate.h"
#include "core/logging.h"

#include <QDBusMessage>
#include <QDateTime>
#include <QStringList>

#include <utility>

namespace tw {

namespace {

// AppState's structured members are QML-shaped: maps and lists of variants.
control::PeerMap peerMap(const QVariant& value) {
    control::PeerMap peer;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        peer.insert(it.key(), it.value().toString());
    return peer;
}

control::HostList hostList(const QVariant& value) {
    control::HostList hosts;
    for (const QVariant& entry : value.toList()) {
        const QVariantMap host = entry.toMap();
        hosts.append(control::HostEntry{host.value(QStringLiteral("id")).toString(),
                                        host.value(QStringLiteral("name")).toString()});
    }
    return hosts;
}

control::HotkeyMap hotkeyMap(const QVariant& value) {
    // The state's own map carries the display text in the current keyboard layout.
    control::HotkeyMap hotkeys;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        hotkeys.insert(
            it.key(), control::HotkeyEntry{
                          static_cast<quint16>(entry.value(QStringLiteral("keyCode")).toUInt()),
                          static_cast<quint64>(entry.value(QStringLiteral("modifiers")).toDouble()),
                          entry.value(QStringLiteral("display")).toString()});
    }
    return hotkeys;
}

} // namespace

QVariant ControlStateMirror::busValue(const QVariant& value, QMetaType type) {
    if (type == QMetaType::fromType<control::PeerMap>())
        return QVariant::fromValue(peerMap(value));
    if (type == QMetaType::fromType<control::HostList>())
        return QVariant::fromValue(hostList(value));
    if (type == QMetaType::fromType<control::HotkeyMap>())
        return QVariant::fromValue(hotkeyMap(value));
    // Times travel as milliseconds since the Unix epoch, 0 for none.
    if (value.metaType() == QMetaType::fromType<QDateTime>()) {
        const QDateTime time = value.toDateTime();
        return QVariant::fromValue(time.isValid() ? time.toMSecsSinceEpoch() : qint64{0});
    }
    QVariant converted = value;
    if (!converted.convert(type))
        return QVariant(type);
    return converted;
}

ControlStateMirror::ControlStateMirror(AppState& state, const QMetaObject& interface,
                                       QDBusConnection bus, bool busIsPrivate)
    : state_(state), bus_(std::move(bus)), busIsPrivate_(busIsPrivate) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &ControlStateMirror::flush);

    const QMetaObject& source = *state_.metaObject();
    const QMetaMethod changed =
        staticMetaObject.method(staticMetaObject.indexOfSlot("onStateChanged()"));
    QSet<int> connected;
    for (int i = interface.propertyOffset(); i < interface.propertyCount(); ++i) {
        const QMetaProperty property = interface.property(i);
        const int index = source.indexOfProperty(property.name());
        if (index < 0) {
            qCWarning(lcControl) << "the application state has no member" << property.name();
            continue;
        }
        const Member member{property.name(), source.property(index), property.metaType()};
        members_.append(member);
        const int notify = member.source.notifySignalIndex();
        if (notify >= 0 && !connected.contains(notify)) {
            connected.insert(notify);
            connect(&state_, member.source.notifySignal(), this, changed);
        }
    }
}

void ControlStateMirror::attach(QObject& object) {
    object_ = &object;
    for (const Member& member : std::as_const(members_)) {
        update(member);
        sent_.insert(QString::fromLatin1(member.name), object_->property(member.name));
    }
}

void ControlStateMirror::update(const Member& member) {
    object_->setProperty(member.name.constData(),
                         busValue(member.source.read(&state_), member.type));
}

void ControlStateMirror::onStateChanged() {
    if (!object_)
        return;
    const int signal = senderSignalIndex();
    for (const Member& member : std::as_const(members_)) {
        if (member.source.notifySignalIndex() != signal)
            continue;
        // Written at once, so a read before the next flush sees the state as it is.
        update(member);
        dirty_.insert(member.name);
    }
    if (!dirty_.isEmpty() && !flushTimer_.isActive())
        flushTimer_.start();
}

void ControlStateMirror::flush() {
    flushTimer_.stop();
    if (dirty_.isEmpty() || !object_)
        return;
    QVariantMap changed;
    for (const QByteArray& name : std::as_const(dirty_)) {
        const QString key = QString::fromLatin1(name);
        const QVariant value = object_->property(name.constData());
        // A member that changed and changed back within one turn tells nobody.
        if (sent_.value(key) == value)
            continue;
        sent_.insert(key, value);
        changed.insert(key, value);
    }
    dirty_.clear();
    if (changed.isEmpty())
        return;
    QStringList invalidated;
    // A signal goes to whoever listens; on a bus others can reach, the code must be read.
    const QString code = QStringLiteral("pairingCode");
    if (!busIsPrivate_ && changed.remove(code) > 0)
        invalidated << code;
    QDBusMessage signal = QDBusMessage::createSignal(
        control::objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << control::interfaceName << changed << invalidated;
    bus_.send(signal);
}

} // namespace tw
