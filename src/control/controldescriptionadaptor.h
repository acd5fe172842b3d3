#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>

namespace tw {

class ControlService;

// org.freedesktop.DBus.Introspectable on the control object, in place of the bus library's
// own: the description goes only to programs of the user who runs Twinhollow.
class ControlDescriptionAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Introspectable")

  public:
    explicit ControlDescriptionAdaptor(ControlService& service);

  public Q_SLOTS:
    QString Introspect();

  private:
    ControlService& service_;
    QString xml_;
};

} // namespace tw
