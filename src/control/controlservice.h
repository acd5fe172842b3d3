#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace tw {

class AppState;
class ControlObject;
class ControlStateMirror;

// The application state on the user's session bus: object /org/twinhollow/Twinhollow,
// interface org.twinhollow.Twinhollow1, under the bus name org.twinhollow.Twinhollow.
class ControlService final : public QObject {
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

  Q_SIGNALS:
    // Another start of the program, or a client, asked for the panel.
    void showPanelRequested();

  private:
    QDBusConnection bus_;
    bool busIsPrivate_ = false;
    std::unique_ptr<ControlStateMirror> mirror_;
    std::unique_ptr<ControlObject> object_;
    bool exported_ = false;
};

} // namespace tw
