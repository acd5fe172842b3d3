#pragma once

#include "input/hotkey.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tw {

class AppState;
class GlobalShortcutsPortal;

// Where this session's local shortcuts come from, for the shortcut rows: the program's own
// key grabs (X11), the desktop's GlobalShortcuts portal, or, where neither exists (GNOME and
// sway under Wayland), a shortcut the user binds in the desktop's settings to a
// twinhollowctl command. Shortcuts the portal reports act as the grabbed ones do.
class DesktopShortcuts final : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    // The desktop's own description of each bound trigger, by role raw value.
    Q_PROPERTY(QVariantMap triggers READ triggerMap NOTIFY triggersChanged)
    Q_PROPERTY(bool canConfigure READ canConfigure NOTIFY modeChanged)

  public:
    enum class Mode { grab, portal, desktop };
    Q_ENUM(Mode)

    // Without a portal the program grabs its keys itself. copyText puts a text on the
    // clipboard.
    DesktopShortcuts(AppState& state, GlobalShortcutsPortal* portal, KeyLayoutTranslator layout,
                     std::function<void(const QString&)> copyText, QObject* parent = nullptr);

    Mode mode() const;
    QString modeName() const;
    QVariantMap triggerMap() const;
    bool canConfigure() const;

    // The command a desktop shortcut runs for the role ("otherMac" gives
    // "twinhollowctl mode other"); empty for an unknown role.
    Q_INVOKABLE static QString command(const QString& kind);
    Q_INVOKABLE void copyCommand(const QString& kind);
    // The portal's own dialog for changing its triggers.
    Q_INVOKABLE void configure();

  Q_SIGNALS:
    void modeChanged();
    void triggersChanged();

  private:
    void bind();

    AppState& state_;
    GlobalShortcutsPortal* portal_;
    KeyLayoutTranslator layout_;
    std::function<void(const QString&)> copyText_;
};

} // namespace tw
