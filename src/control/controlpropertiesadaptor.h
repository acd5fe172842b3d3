#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QVariantMap>

namespace tw {

class ControlAdaptor;
class ControlService;

// org.freedesktop.DBus.Properties on the control object, in place of the bus library's own,
// which answers every caller: the state (the pairing code among it) is read only by programs of
// the user who runs Twinhollow, as its methods are called only by them.
class ControlPropertiesAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")

  public:
    ControlPropertiesAdaptor(const ControlAdaptor& state, ControlService& service);

  public Q_SLOTS:
    QDBusVariant Get(const QString& interface, const QString& name);
    QVariantMap GetAll(const QString& interface);
    void Set(const QString& interface, const QString& name, const QDBusVariant& value);

  private:
    bool knownInterface(const QString& interface);

    const ControlAdaptor& state_;
    ControlService& service_;
};

} // namespace tw
