/*
 * Locks and unlocks the default keyring for tests with blocking calls on the session bus. Both
 * operations look up the collection behind the alias "default" and pass its path on. Unlocking
 * also opens a session and sends a Secret that names it, which is what the stream operators and
 * the metatype are for. Success means that the service sent an ordinary reply and not an error.
 */
#pragma once

// Locks and unlocks gnome-keyring's default collection the way a user would, without a
// prompt: Lock is the Secret Service's own call; unlocking takes gnome-keyring's password
// interface with the password with-session.sh gives the keyring ("test").

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace keyring {

// gnome-keyring's secret struct: session, parameters, value, content type.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The order of the fields is the wire format: object path, two byte arrays, string. The reading
// operator below must keep the same order.
inline QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace keyring

// The macro has to stand at global scope and before the first QVariant::fromValue of a Secret, so
// the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(keyring::Secret)

namespace keyring {

inline const QString secretsName = QStringLiteral("org.freedesktop.secrets");
inline const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");

// Gives an empty path when the call fails; the callers pass it on unchecked and rely on the
// service's reply.
inline QDBusObjectPath defaultCollection() {
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusReply<QDBusObjectPath> path =
        service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    return path.isValid() ? path.value() : QDBusObjectPath();
}

inline bool lockDefaultCollection() {
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusMessage reply = service.call(
        QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()}));
    // Only the kind of reply is checked; its arguments are not looked at.
    return reply.type() == QDBusMessage::ReplyMessage;
}

inline bool unlockDefaultCollection() {
    // QtDBus can marshal the struct only once it is registered. Doing so on each call does no
    // harm.
    qDBusRegisterMetaType<Secret>();
    QDBusInterface service(secretsName, secretsPath,
                           QStringLiteral("org.freedesktop.Secret.Service"));
    // The second argument is a D-Bus variant, so the string is wrapped in QDBusVariant; a bare
    // QString would change the call's signature. A plain session does not encrypt, which is why
    // the Secret below has empty parameters.
    const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                             QVariant::fromValue(QDBusVariant(QString())));
    // The reply holds an output value and the session path. The size is checked because at(1)
    // needs both.
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
    QDBusInterface internal(
        secretsName, secretsPath,
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
    const QDBusMessage reply = internal.call(
        QStringLiteral("UnlockWithMasterPassword"), QVariant::fromValue(defaultCollection()),
        QVariant::fromValue(
            Secret{session, {}, QByteArrayLiteral("test"), QStringLiteral("text/plain")}));
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace keyring
