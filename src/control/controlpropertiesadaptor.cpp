/*
 * Serves property reads on the control object by looking names up in ControlAdaptor's meta-object,
 * so a new Q_PROPERTY there becomes readable without a change here. Each call checks the caller
 * first and the interface name second. Values come straight from the getters and may be newer than
 * the last PropertiesChanged.
 */
#include "controlpropertiesadaptor.h"

#include "controladaptor.h"
#include "controlprotocol.h"
#include "controlservice.h"

#include <QMetaProperty>

namespace tw {

ControlPropertiesAdaptor::ControlPropertiesAdaptor(const ControlAdaptor& state,
                                                   ControlService& service)
    : QDBusAbstractAdaptor(&service), state_(state), service_(service) {}

// Sends the error reply itself, so callers just return on false. An empty name is accepted as
// ours, since the D-Bus specification lets callers leave the interface out.
bool ControlPropertiesAdaptor::knownInterface(const QString& interface) {
    if (interface.isEmpty() || interface == control::interfaceName)
        return true;
    service_.refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                    QStringLiteral("No such interface \"%1\".").arg(interface));
    return false;
}

QDBusVariant ControlPropertiesAdaptor::Get(const QString& interface, const QString& name) {
    if (!service_.callerAllowed() || !knownInterface(interface))
        return {};
    const QMetaObject* meta = state_.metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    // Covers two cases: an unknown name gives -1, and QObject's own objectName has an index below
    // the offset. Neither is part of the interface.
    if (index < meta->propertyOffset()) {
        service_.refuse(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                        QStringLiteral("No such property \"%1\".").arg(name));
        return {};
    }
    return QDBusVariant(meta->property(index).read(&state_));
}

QVariantMap ControlPropertiesAdaptor::GetAll(const QString& interface) {
    if (!service_.callerAllowed() || !knownInterface(interface))
        return {};
    QVariantMap all;
    const QMetaObject* meta = state_.metaObject();
    // Starts at the offset for the same reason as Get, leaving objectName out.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        all.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(&state_));
    return all;
}

// Refuses every write without looking at the value or at whether the property exists; changes go
// through ControlAdaptor's methods.
void ControlPropertiesAdaptor::Set(const QString& interface, const QString& name,
                                   const QDBusVariant&) {
    if (!service_.callerAllowed() || !knownInterface(interface))
        return;
    service_.refuse(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                    QStringLiteral("The property \"%1\" is read-only.").arg(name));
}

} // namespace tw
