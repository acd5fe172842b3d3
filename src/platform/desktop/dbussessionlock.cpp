/*
 * Finds out whether the desktop session is locked by asking logind on the system bus and the
 * screen saver on the session bus, either with blocking calls or with two chains of asynchronous
 * calls that meet in a Query. Both ways build their messages and read their replies with the same
 * helpers, which turn errors and missing connections into "not locked". They also share
 * sessionPath_, which starts as logind's "auto" alias and is replaced by the real session path
 * once a lookup finds it. Setting a lock callback subscribes to the signals that announce a lock.
 */
#include "dbussessionlock.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QVariant>
#include <QVariantMap>

#include <unistd.h>

#include <iterator>
#include <utility>

namespace tw {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");

const QString screenSaverPaths[] = {QStringLiteral("/org/freedesktop/ScreenSaver"),
                                    QStringLiteral("/ScreenSaver")};

QDBusMessage methodCall(const QString& service, const QString& path, const QString& interface,
                        const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // A screen saver or logind that is not running must not be started by asking.
    message.setAutoStartService(false);
    return message;
}

QDBusMessage callBlocking(QDBusConnection& bus, const QDBusMessage& message, int timeoutMs) {
    // Without a connection the result is a default message, neither a reply nor an error with a
    // name, so replyIsTrue() and wrongPath() both give false for it.
    if (!bus.isConnected())
        return {};
    return bus.call(message, QDBus::Block, timeoutMs);
}

QDBusMessage lockedHintCall(const QString& sessionPath) {
    return methodCall(
        logindService, sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint")});
}

QDBusMessage sessionByPidCall() {
    // The pid is sent as a quint32 because D-Bus matches arguments by exact type and this method
    // takes an unsigned 32-bit number.
    return methodCall(logindService, QStringLiteral("/org/freedesktop/login1"),
                      QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("GetSessionByPID"),
                      {QVariant::fromValue(static_cast<quint32>(getpid()))});
}

QDBusMessage getActiveCall(const QString& path) {
    return methodCall(screenSaverService, path, screenSaverService, QStringLiteral("GetActive"),
                      {});
}

// Older logind has no "auto" alias of the caller's session.
bool noAutoAlias(const QDBusMessage& reply, const QString& sessionPath) {
    // The suffix test limits the lookup to the alias: a real path that logind no longer knows
    // gives the same error but must not start another lookup.
    return reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") &&
           sessionPath.endsWith(QStringLiteral("/auto"));
}

// The session path of a GetSessionByPID reply, or empty.
QString sessionPathOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// Only a wrong path is worth asking the screen saver's other path; no service or no answer
// ends the question.
bool wrongPath(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") ||
           name == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
}

// The first reply argument as a bool, unwrapping a property's variant; false otherwise.
bool replyIsTrue(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // LockedHint arrives inside a variant, GetActive's answer as a plain bool. The type test at
    // the end keeps toBool() from reading a number or a string as true.
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.userType() == QMetaType::Bool && value.toBool();
}

const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

// Receives the signals that ask for a lock; D-Bus delivers signals to slots only.
class SessionLockSignals : public QObject {
    Q_OBJECT
  public:
    std::function<void()> onLock;

  public Q_SLOTS:
    // The slot names and parameter types here must match the SLOT() strings in
    // setOnLockRequested() and watchSession(), which are only resolved at run time.
    void lock() { request(); }
    void activeChanged(bool active) {
        if (active)
            request();
    }
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList&) {
        // If LockedHint is not among the changes, value() gives an invalid QVariant, whose
        // toBool() is false; a hint that was cleared is ignored in the same way.
        if (interface == sessionInterface && changed.value(QStringLiteral("LockedHint")).toBool())
            request();
    }

  private:
    void request() {
        if (onLock)
            onLock();
    }
};

// One asynchronous question: answered with "locked" by the first of the two services that
// says so, otherwise with "not locked" once both have finished.
struct DBusSessionLock::Query {
    QObject* context = nullptr;
    std::function<void(bool)> done;
    // The logind chain and the screen saver chain each end in one finish(). A branch that left it
    // out could keep a "not locked" answer from ever being sent.
    int open = 2;

    void finish(bool locked) {
        if (!done)
            return;
        // Two misses go 2 to 1, which waits, then 1 to 0, which answers false. A hit answers at
        // once, whatever the count.
        if (!locked && --open > 0)
            return;
        // Always from the event loop, even when the answer is known at once.
        QMetaObject::invokeMethod(
            context, [answer = std::move(done), locked] { answer(locked); }, Qt::QueuedConnection);
        // A moved-from std::function is in an unspecified state; clearing it lets the test at the
        // top drop the slower service's answer.
        done = nullptr;
    }
};

DBusSessionLock::DBusSessionLock(QDBusConnection systemBus, QDBusConnection sessionBus,
                                 int timeoutMs)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)), timeoutMs_(timeoutMs),
      sessionPath_(QStringLiteral("/org/freedesktop/login1/session/auto")),
      lockSignals_(std::make_unique<SessionLockSignals>()), context_(std::make_unique<QObject>()) {}

// Defaulted here, where SessionLockSignals is a complete type, because its unique_ptr has to
// delete it.
DBusSessionLock::~DBusSessionLock() = default;

void DBusSessionLock::setOnLockRequested(std::function<void()> callback) {
    // Swapping one callback for another keeps the existing subscriptions. Clearing it leaves them
    // in place too, and request() then finds nothing to call. One lock may call back more than
    // once, for instance when logind sends Lock and then sets LockedHint.
    const bool watching = static_cast<bool>(lockSignals_->onLock);
    lockSignals_->onLock = std::move(callback);
    if (watching || !lockSignals_->onLock)
        return;
    if (sessionBus_.isConnected()) {
        // Which of the two paths the running screen saver uses is not known here, so both are
        // subscribed to.
        for (const QString& path : screenSaverPaths)
            sessionBus_.connect(screenSaverService, path, screenSaverService,
                                QStringLiteral("ActiveChanged"), lockSignals_.get(),
                                SLOT(activeChanged(bool)));
    }
    if (!systemBus_.isConnected())
        return;
    // Signals come from the session's own path, not from its "auto" alias: ask which it is,
    // for this process, else for the user's display session (a user service has none).
    callAsync(systemBus_, sessionByPidCall(), [this](const QDBusMessage& reply) {
        const QString path = sessionPathOf(reply);
        if (!path.isEmpty()) {
            watchSession(path);
            return;
        }
        // Reached after an error or a time-out as well, since sessionPathOf() is empty for those.
        // If this call fails too, watchSession() ignores the empty path and watchedSession_ stays
        // empty.
        callAsync(systemBus_,
                  methodCall(logindService, QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"),
                             QStringLiteral("GetSession"), {QStringLiteral("auto")}),
                  [this](const QDBusMessage& session) { watchSession(sessionPathOf(session)); });
    });
}

void DBusSessionLock::watchSession(const QString& path) {
    if (path.isEmpty())
        return;
    // Later LockedHint questions then go to the real path too and need no lookup.
    sessionPath_ = path;
    watchedSession_ = path;
    systemBus_.connect(logindService, path, sessionInterface, QStringLiteral("Lock"),
                       lockSignals_.get(), SLOT(lock()));
    systemBus_.connect(logindService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), lockSignals_.get(),
                       SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

bool DBusSessionLock::isLocked() {
    // The screen saver is not asked when logind already says locked. At worst this blocks for five
    // calls, three to logind and two to the screen saver, so up to 1.25 s with the default 250 ms.
    return lockedHint() || screenSaverActive();
}

bool DBusSessionLock::lockedHint() {
    QDBusMessage reply = callBlocking(systemBus_, lockedHintCall(sessionPath_), timeoutMs_);
    if (noAutoAlias(reply, sessionPath_)) {
        // Ask which session this process belongs to.
        const QString path =
            sessionPathOf(callBlocking(systemBus_, sessionByPidCall(), timeoutMs_));
        if (path.isEmpty())
            return false;
        // Kept for later calls. The second reply is not tested for a missing alias again, so there
        // is no loop.
        sessionPath_ = path;
        reply = callBlocking(systemBus_, lockedHintCall(sessionPath_), timeoutMs_);
    }
    return replyIsTrue(reply);
}

bool DBusSessionLock::screenSaverActive() {
    for (const QString& path : screenSaverPaths) {
        const QDBusMessage reply = callBlocking(sessionBus_, getActiveCall(path), timeoutMs_);
        // A proper reply settles the question even when it says inactive.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return replyIsTrue(reply);
        if (!wrongPath(reply))
            return false;
    }
    return false;
}

void DBusSessionLock::queryLocked(std::function<void(bool locked)> done) {
    // Shared by the callbacks of both chains, so it lives until the last of them is done, even if
    // the answer has already gone out.
    auto query = std::make_shared<Query>();
    query->context = context_.get();
    query->done = std::move(done);
    askLockedHint(query, true);
    askScreenSaver(query, 0);
}

void DBusSessionLock::askLockedHint(const std::shared_ptr<Query>& query, bool mayLookUpSession) {
    if (!systemBus_.isConnected()) {
        query->finish(false);
        return;
    }
    // The path is copied because sessionPath_ may change while the call is in flight. If the reply
    // were judged by the new path, an error about the alias would not be recognised and the lookup
    // would be skipped.
    const QString path = sessionPath_;
    callAsync(systemBus_, lockedHintCall(path),
              [this, query, path, mayLookUpSession](const QDBusMessage& reply) {
                  if (!mayLookUpSession || !noAutoAlias(reply, path)) {
                      query->finish(replyIsTrue(reply));
                      return;
                  }
                  callAsync(systemBus_, sessionByPidCall(),
                            [this, query](const QDBusMessage& session) {
                                const QString found = sessionPathOf(session);
                                if (found.isEmpty()) {
                                    query->finish(false);
                                    return;
                                }
                                sessionPath_ = found;
                                // Passing false allows one lookup per query, so this call cannot
                                // repeat itself endlessly.
                                askLockedHint(query, false);
                            });
              });
}

void DBusSessionLock::askScreenSaver(const std::shared_ptr<Query>& query, int pathIndex) {
    if (!sessionBus_.isConnected()) {
        query->finish(false);
        return;
    }
    callAsync(sessionBus_, getActiveCall(screenSaverPaths[pathIndex]),
              [this, query, pathIndex](const QDBusMessage& reply) {
                  // With two paths, index 0 may move on to 1, but at index 1 next is 2 and the
                  // question ends with finish().
                  const int next = pathIndex + 1;
                  if (reply.type() != QDBusMessage::ReplyMessage && wrongPath(reply) &&
                      next < static_cast<int>(std::size(screenSaverPaths))) {
                      askScreenSaver(query, next);
                      return;
                  }
                  query->finish(replyIsTrue(reply));
              });
}

void DBusSessionLock::callAsync(const QDBusConnection& bus, const QDBusMessage& message,
                                ReplyHandler onReply) {
    // As a child of context_, the watcher is destroyed with it and onReply is then never run; that
    // is what makes capturing this in the callbacks valid.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs_), context_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context_.get(),
                     [onReply = std::move(onReply)](QDBusPendingCallWatcher* finished) {
                         // Deleted later because the watcher is still emitting its own signal.
                         finished->deleteLater();
                         onReply(finished->reply());
                     });
}

} // namespace tw

#include "dbussessionlock.moc"
