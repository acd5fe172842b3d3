#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tw {

// One call of a desktop portal that answers through a Request object: the answer comes later
// as that object's Response signal. The signal is subscribed to on the path the portal will
// use before the call leaves, so an answer the portal sends at once is not lost.
class PortalRequest final : public QObject {
    Q_OBJECT

  public:
    // The portal's response codes; a call the portal rejects outright counts as other.
    enum class Response { success, cancelled, other };
    using Done = std::function<void(Response response, const QVariantMap& results)>;

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    // Sends the portal method `method` of `interface` with `arguments` followed by `options`,
    // to which a fresh handle_token is added. `done` is called once, unless `context` goes
    // first.
    static void send(const QDBusConnection& connection, const QString& interface,
                     const QString& method, const QVariantList& arguments, QVariantMap options,
                     QObject* context, Done done);

    // A token no other request or session of this process has used.
    static QString newToken();
    // Where the portal puts the request or session of a token for this connection.
    static QString requestPath(const QDBusConnection& connection, const QString& token);
    static QString sessionPath(const QDBusConnection& connection, const QString& token);

  private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

  private:
    PortalRequest(const QDBusConnection& connection, Done done, QObject* parent);
    bool watch(const QString& objectPath);
    void unwatch();
    void finish(Response response, const QVariantMap& results);

    QDBusConnection connection_;
    QString watched_;
    Done done_;
    bool finished_ = false;
};

} // namespace tw
