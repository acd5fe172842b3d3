#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QVariantMap>

namespace tw {

class ControlObject;

// org.freedesktop.DBus.Properties on the control object, in place of the bus library's own,
// which answers every caller: the state (the pairing code among it) is read only by programs of
// the user who runs Twinhollow, as its methods are called only by them.
class ControlPropertiesAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")

  public:
    // interface: the adaptor of org.twinhollow.Twinhollow1, whose properties are read.
    ControlPropertiesAdaptor(const QDBusAbstractAdaptor& interface, ControlObject& object);

  public Q_SLOTS:
    QDBusVariant Get(const QString& interface, const QString& name);
    QVariantMap GetAll(const QString& interface);
    void Set(const QString& interface, const QString& name, const QDBusVariant& value);

  private:
    bool knownInterface(const QString& interface);

    const QDBusAbstractAdaptor& interface_;
    ControlObject& object_;
};

} // namespace tw
