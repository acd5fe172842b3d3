#pragma once

#include "twinhollow1proxy.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QVariant>
#include <QVariantMap>

namespace tw {

// The running program through the proxy generated from the interface's XML: its methods call
// the program; its typed properties answer from the last read(), one GetAll, not from a Get
// each. A command decides on several members at once and must see one state the program really
// had between two of its event-loop turns, never a mix of an old read and newer changes.
//
// Not a Q_OBJECT of its own: it only answers the proxy's property reads, which the meta-object
// system routes through qt_metacall, and keeps the proxy's meta-object.
class ControlSnapshot final : public Twinhollow1Proxy {
  public:
    explicit ControlSnapshot(const QDBusConnection& bus);

    // Reads every property again; after a failure the last read stays.
    QDBusError read();

    // Every property of the last read by name, in its interface type.
    const QVariantMap& values() const { return values_; }
    // A value as the bus delivered it (in a signal), in the property's interface type.
    static QVariant typed(const QString& property, const QVariant& value);

    int qt_metacall(QMetaObject::Call call, int id, void** argv) override;

  private:
    QVariantMap values_;
};

} // namespace tw
