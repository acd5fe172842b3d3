#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QSet>
#include <QString>

namespace tw {

class AppState;
class ControlAdaptor;

// The application state on the user's session bus: object /org/twinhollow/Twinhollow,
// interface org.twinhollow.Twinhollow1, under the bus name org.twinhollow.Twinhollow.
class ControlService final : public QObject, protected QDBusContext {
    Q_OBJECT

  public:
    enum class Claim { owned, taken, noBus };

    // Takes the bus name without queueing. Done before the state is built, so that a second
    // start finds the name taken and builds nothing.
    static Claim claimName(QDBusConnection bus);
    // Asks the program that owns the name to show its panel; false when none answered.
    static bool requestShowPanel(QDBusConnection bus, int timeoutMs = 5000);

    // Exports the state on bus. The state must outlive the service.
    ControlService(AppState& state, QDBusConnection bus, QObject* parent = nullptr);
    ~ControlService() override;

    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;

    bool isExported() const { return exported_; }
    const QDBusConnection& bus() const { return bus_; }
    // Only this user's processes can reach the bus: its socket (or the folder it is in)
    // belongs to this user and admits nobody else. Change signals carry the pairing code only
    // on such a bus; elsewhere they name it as changed and the value must be read.
    bool busIsPrivate() const { return busIsPrivate_; }
    static bool isPrivateBus(const QDBusConnection& bus);

    // For the adaptors, inside a call from the bus. Only processes of this user may read or
    // drive the program, whatever the bus allows; others get an access error (true: go on).
    bool callerAllowed();
    // Replies with this error to the call being handled, if it came from the bus.
    void refuse(const QString& name, const QString& text);

  Q_SIGNALS:
    // Another start of the program, or a client, asked for the panel.
    void showPanelRequested();

  private:
    // The bus hands the call's context to the exported object, not to its adaptor.
    friend class ControlAdaptor;

    QDBusConnection bus_;
    ControlAdaptor* adaptor_ = nullptr;
    QSet<QString> allowedCallers_;
    bool busIsPrivate_ = false;
    bool exported_ = false;
};

} // namespace tw
