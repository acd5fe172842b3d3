#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>

namespace tw {

class ControlObject;

// org.freedesktop.DBus.Introspectable on the control object, in place of the bus library's
// own: the description goes only to programs of the user who runs Twinhollow.
class ControlDescriptionAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Introspectable")

  public:
    // interface: the adaptor of org.twinhollow.Twinhollow1, which carries its description.
    ControlDescriptionAdaptor(const QDBusAbstractAdaptor& interface, ControlObject& object);

  public Q_SLOTS:
    QString Introspect();

  private:
    ControlObject& object_;
    QString xml_;
};

} // namespace tw
