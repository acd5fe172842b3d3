#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QDBusServiceWatcher;

namespace tw {

// The client's view of the running program: its properties, kept current from
// PropertiesChanged, and blocking calls of its methods.
//
// Each change signal is answered by reading all properties again, so the view is always a
// state the program really had between two of its event-loop turns, never a mix of an old
// read and newer signals.
class ControlClient final : public QObject {
    Q_OBJECT

  public:
    ControlClient(QDBusConnection bus, int callTimeoutMs);

    // Finds the program, subscribes to its changes and reads its state. False when no program
    // owns the name or it does not answer; *error says which.
    bool open(QDBusError* error);

    // Properties in plain form: peer as a map (empty when unpaired), pairingHosts as a list of
    // {"id", "name"} maps, hotkeys as kind -> {"keyCode", "modifiers", "display"}.
    const QVariantMap& state() const { return state_; }
    QString text(const QString& property) const { return state_.value(property).toString(); }
    bool flag(const QString& property) const { return state_.value(property).toBool(); }

    QDBusError call(const QString& method, const QVariantList& arguments = {});
    // Reads every property again.
    QDBusError refresh();

    // The plain form of one property value as it travels on the bus.
    static QVariant plain(const QString& property, const QVariant& value);

  Q_SIGNALS:
    // After a change signal, with the changed values as the signal carried them; state() has
    // been read again by then.
    void changed(const QVariantMap& changes);
    // The program left the bus.
    void gone();

  private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

  private:
    QDBusConnection bus_;
    int callTimeoutMs_;
    QVariantMap state_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace tw
