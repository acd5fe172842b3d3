#pragma once

#include "portalrequest.h"
#include "portalsession.h"

#include "input/hotkey.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

class QDBusMessage;

namespace tw {

// The three shortcuts registered with the desktop's GlobalShortcuts portal (KDE Plasma has
// it), for a Wayland session where no program may grab keys. Our combinations go as the
// preferred triggers; the desktop has the last word and reports the triggers it chose.
class GlobalShortcutsPortal final : public QObject {
    Q_OBJECT

  public:
    enum class State {
        idle,
        // No GlobalShortcuts portal answered.
        absent,
        binding,
        bound,
        // The user or the portal turned the shortcuts down.
        refused,
        // The desktop closed the session.
        ended,
    };

    static inline const QString interface =
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    // The interface version that has ConfigureShortcuts, the portal's own dialog.
    static constexpr std::uint32_t configureVersion = 2;

    explicit GlobalShortcutsPortal(QDBusConnection connection, QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Registers the table in a new session (a bound session takes no second set), each
    // shortcut with the description the desktop shows for it.
    void bind(const HotkeyTable& hotkeys, const std::map<HotkeyKind, QString>& descriptions,
              const KeyLayoutTranslator& layout = {});
    State state() const { return state_; }
    bool canConfigure() const { return state_ == State::bound && version_ >= configureVersion; }
    // Opens the portal's dialog for changing the triggers; nothing where it has none.
    void configure();
    // The desktop's description of each bound trigger ("Ctrl+Alt+Meta+Right").
    const std::map<HotkeyKind, QString>& triggers() const { return triggers_; }

    // The id a shortcut has at the portal: its role's raw value.
    static QString shortcutId(HotkeyKind kind) { return HotkeyKinds::rawValue(kind); }
    // The shortcut in the portal's trigger form ("CTRL+ALT+LOGO+Right"); empty for a key
    // without a keysym name.
    static QString preferredTrigger(const Hotkey& hotkey, const KeyLayoutTranslator& layout = {});

  Q_SIGNALS:
    void stateChanged();
    void triggersChanged();
    void activated(tw::HotkeyKind kind);

  private Q_SLOTS:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    // The whole message: QtDBus passes no a(sa{sv}) argument to a typed slot.
    void onShortcutsChanged(const QDBusMessage& message);

  private:
    void createSession(const QVariant& shortcuts);
    void bindShortcuts(const QVariant& shortcuts);
    void takeTriggers(const QVariant& shortcuts);
    void setState(State state);

    QDBusConnection connection_;
    std::unique_ptr<PortalSession> session_;
    State state_ = State::idle;
    std::uint32_t version_ = 0;
    std::map<HotkeyKind, QString> triggers_;
    unsigned attempt_ = 0;
};

} // namespace tw
