#include "controlsnapshot.h"

#include "control/controlprotocol.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMetaProperty>

namespace tw {

ControlSnapshot::ControlSnapshot(const QDBusConnection& bus)
    : Twinhollow1Proxy(control::serviceName, control::objectPath, bus) {
    control::registerTypes();
}

QVariant ControlSnapshot::typed(const QString& property, const QVariant& value) {
    const QMetaObject& meta = staticMetaObject;
    const int index = meta.indexOfProperty(property.toLatin1().constData());
    const QVariant inner = value.metaType() == QMetaType::fromType<QDBusVariant>()
                               ? value.value<QDBusVariant>().variant()
                               : value;
    if (index < meta.propertyOffset())
        return inner;
    const QMetaType type = meta.property(index).metaType();
    // Structures and maps arrive unread; basic values already in their type.
    if (inner.metaType() == QMetaType::fromType<QDBusArgument>()) {
        QVariant result(type);
        if (!QDBusMetaType::demarshall(inner.value<QDBusArgument>(), type, result.data()))
            return QVariant(type);
        return result;
    }
    QVariant converted = inner;
    if (!converted.convert(type))
        return QVariant(type);
    return converted;
}

QDBusError ControlSnapshot::read() {
    QDBusMessage message = QDBusMessage::createMethodCall(
        service(), path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    message << interface();
    const QDBusReply<QVariantMap> reply = connection().call(message, QDBus::Block, timeout());
    if (!reply.isValid())
        return reply.error();
    QVariantMap values;
    const QVariantMap all = reply.value();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        values.insert(it.key(), typed(it.key(), it.value()));
    values_ = values;
    return {};
}

int ControlSnapshot::qt_metacall(QMetaObject::Call call, int id, void** argv) {
    const QMetaObject& meta = staticMetaObject;
    if (call != QMetaObject::ReadProperty || id < meta.propertyOffset() ||
        id >= meta.propertyCount())
        return Twinhollow1Proxy::qt_metacall(call, id, argv);
    // argv[0] holds a default value of the property's type; a member the program did not
    // send keeps it.
    const QMetaProperty property = meta.property(id);
    const QVariant value = values_.value(QString::fromLatin1(property.name()));
    if (value.metaType() == property.metaType()) {
        property.metaType().destruct(argv[0]);
        property.metaType().construct(argv[0], value.constData());
    }
    return -1;
}

} // namespace tw
