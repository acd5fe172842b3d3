#pragma once

#include "app/sessionlock.h"

#include <QDBusConnection>
#include <QString>

namespace tw {

// Locked when logind's LockedHint of this session is set, or when the screen saver on the
// session bus (org.freedesktop.ScreenSaver) says it is active. Each call asks both again, with
// a short bound per call, and never starts a service that is not running.
class DBusSessionLock final : public SessionLock {
  public:
    DBusSessionLock(QDBusConnection systemBus, QDBusConnection sessionBus, int timeoutMs = 250);

    bool isLocked() override;

    bool lockedHint();
    bool screenSaverActive();

  private:
    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    int timeoutMs_;
    QString sessionPath_;
};

} // namespace tw
