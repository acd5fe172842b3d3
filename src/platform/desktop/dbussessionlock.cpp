#include "dbussessionlock.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariant>

#include <unistd.h>

#include <utility>

namespace tw {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments,
                  int timeoutMs) {
    if (!bus.isConnected())
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // A screen saver or logind that is not running must not be started by asking.
    message.setAutoStartService(false);
    return bus.call(message, QDBus::Block, timeoutMs);
}

// The first reply argument as a bool, unwrapping a property's variant; false otherwise.
bool replyIsTrue(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QVariant value = reply.arguments().constFirst();
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.userType() == QMetaType::Bool && value.toBool();
}

} // namespace

DBusSessionLock::DBusSessionLock(QDBusConnection systemBus, QDBusConnection sessionBus,
                                 int timeoutMs)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)), timeoutMs_(timeoutMs),
      sessionPath_(QStringLiteral("/org/freedesktop/login1/session/auto")) {}

bool DBusSessionLock::isLocked() {
    return lockedHint() || screenSaverActive();
}

bool DBusSessionLock::lockedHint() {
    const QVariantList arguments{QStringLiteral("org.freedesktop.login1.Session"),
                                 QStringLiteral("LockedHint")};
    QDBusMessage reply = call(systemBus_, logindService, sessionPath_,
                              QStringLiteral("org.freedesktop.DBus.Properties"),
                              QStringLiteral("Get"), arguments, timeoutMs_);
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") &&
        sessionPath_.endsWith(QStringLiteral("/auto"))) {
        // Older logind has no "auto" alias; ask which session this process belongs to.
        const QDBusMessage session = call(
            systemBus_, logindService, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"),
            {QVariant::fromValue(static_cast<quint32>(getpid()))}, timeoutMs_);
        if (session.type() != QDBusMessage::ReplyMessage || session.arguments().isEmpty())
            return false;
        const QString path = session.arguments().constFirst().value<QDBusObjectPath>().path();
        if (path.isEmpty())
            return false;
        sessionPath_ = path;
        reply = call(systemBus_, logindService, sessionPath_,
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                     arguments, timeoutMs_);
    }
    return replyIsTrue(reply);
}

bool DBusSessionLock::screenSaverActive() {
    for (const QString& path :
         {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
        const QDBusMessage reply = call(sessionBus_, screenSaverService, path, screenSaverService,
                                        QStringLiteral("GetActive"), {}, timeoutMs_);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return replyIsTrue(reply);
        // Only a wrong path is worth the second try; no service or no answer ends here.
        const QString name = reply.errorName();
        if (name != QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") &&
            name != QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
            return false;
    }
    return false;
}

} // namespace tw
