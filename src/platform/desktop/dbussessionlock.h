#pragma once

#include "app/sessionlock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tw {

class SessionLockSignals;

// Locked when logind's LockedHint of this session is set, or when the screen saver on the
// session bus (org.freedesktop.ScreenSaver) says it is active. Each call asks both again, with
// a short bound per call, and never starts a service that is not running. queryLocked asks
// both at once without blocking; it must be used on a thread with an event loop. A lock is
// requested when logind sends Lock to this session, sets its LockedHint, or the screen saver
// says it became active.
class DBusSessionLock final : public SessionLock {
  public:
    DBusSessionLock(QDBusConnection systemBus, QDBusConnection sessionBus, int timeoutMs = 250);
    ~DBusSessionLock() override;

    bool isLocked() override;
    void queryLocked(std::function<void(bool locked)> done) override;
    void setOnLockRequested(std::function<void()> callback) override;

    bool lockedHint();
    bool screenSaverActive();
    // The logind session whose Lock and LockedHint are watched; empty until it is known.
    const QString& watchedSession() const { return watchedSession_; }

  private:
    struct Query;
    using ReplyHandler = std::function<void(const QDBusMessage& reply)>;

    void askLockedHint(const std::shared_ptr<Query>& query, bool mayLookUpSession);
    void askScreenSaver(const std::shared_ptr<Query>& query, int pathIndex);
    // Sends without waiting; onReply gets the reply, the error, or the time-out error.
    void callAsync(const QDBusConnection& bus, const QDBusMessage& message, ReplyHandler onReply);
    void watchSession(const QString& path);

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    int timeoutMs_;
    QString sessionPath_;
    QString watchedSession_;
    std::unique_ptr<SessionLockSignals> lockSignals_;
    // Parent of the calls in flight and of queued answers: none reaches its caller once the
    // lock is gone. Declared last so that it goes first.
    std::unique_ptr<QObject> context_;
};

} // namespace tw
