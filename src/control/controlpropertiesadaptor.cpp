#include "controlpropertiesadaptor.h"

#include "controlobject.h"
#include "controlprotocol.h"

#include <QMetaProperty>

namespace tw {

ControlPropertiesAdaptor::ControlPropertiesAdaptor(const QDBusAbstractAdaptor& interface,
                                                   ControlObject& object)
    : QDBusAbstractAdaptor(&object), interface_(interface), object_(object) {}

bool ControlPropertiesAdaptor::knownInterface(const QString& interface) {
    if (interface.isEmpty() || interface == control::interfaceName)
        return true;
    object_.refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                   QStringLiteral("No such interface \"%1\".").arg(interface));
    return false;
}

QDBusVariant ControlPropertiesAdaptor::Get(const QString& interface, const QString& name) {
    if (!object_.callerAllowed() || !knownInterface(interface))
        return {};
    const QMetaObject* meta = interface_.metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < meta->propertyOffset()) {
        object_.refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                       QStringLiteral("No such property \"%1\".").arg(name));
        return {};
    }
    return QDBusVariant(meta->property(index).read(&interface_));
}

QVariantMap ControlPropertiesAdaptor::GetAll(const QString& interface) {
    if (!object_.callerAllowed() || !knownInterface(interface))
        return {};
    QVariantMap all;
    const QMetaObject* meta = interface_.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        all.insert(QString::fromLatin1(meta->property(i).name()),
                   meta->property(i).read(&interface_));
    return all;
}

void ControlPropertiesAdaptor::Set(const QString& interface, const QString& name,
                                   const QDBusVariant&) {
    if (!object_.callerAllowed() || !knownInterface(interface))
        return;
    object_.refuse(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                   QStringLiteral("The property \"%1\" is read-only.").arg(name));
}

} // namespace tw
