#pragma once

#include "app/loginitem.h"

#include <QString>
#include <QStringList>

namespace tw {

// Launch at login through an XDG autostart desktop entry. Registering writes the entry
// atomically; unregistering removes it. The state is always read from the file itself, so
// an entry disabled or removed by the desktop's own settings shows as not registered.
class XdgAutostartLoginItem final : public LoginItem {
  public:
    static inline const QString fileName = QStringLiteral("twinhollow.desktop");

    // directory is the autostart folder ($XDG_CONFIG_HOME/autostart); command is the program
    // and its arguments as they should be started at login.
    XdgAutostartLoginItem(QString directory, QStringList command);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is unset.
    static QString defaultDirectory();

    bool isRegistered() const override;
    bool registerItem(QString* error) override;
    bool unregisterItem(QString* error) override;

    QString entryPath() const;
    // The Exec value for a command, quoted and escaped as desktop entries require.
    static QString execLine(const QStringList& command);

  private:
    QString directory_;
    QStringList command_;
};

} // namespace tw
