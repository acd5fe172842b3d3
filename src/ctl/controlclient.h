#pragma once

#include "controlsnapshot.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusServiceWatcher;

namespace tw {

// The client's view of the running program: its properties, read again whole after every
// PropertiesChanged, and blocking calls of its methods.
class ControlClient final : public QObject {
    Q_OBJECT

  public:
    ControlClient(QDBusConnection bus, int callTimeoutMs);

    // Finds the program, subscribes to its changes and reads its state. False when no program
    // owns the name or it does not answer; *error says which.
    bool open(QDBusError* error);

    // The program: typed properties as last read, and its methods.
    ControlSnapshot& program() { return program_; }
    const ControlSnapshot& state() const { return program_; }

    // Waits for a call's reply, then reads the state it produced; the error, if any.
    QDBusError call(QDBusPendingReply<> reply);

  Q_SIGNALS:
    // After a change signal, with the changed values in their interface types; state() has
    // been read again by then.
    void changed(const QVariantMap& changes);
    // The program left the bus.
    void gone();

  private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    QDBusConnection bus_;
    ControlSnapshot program_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace tw
