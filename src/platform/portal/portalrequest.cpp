#include "portalrequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tw {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The unique bus name without its colon, dots as underscores: ":1.42" is "1_42".
QString senderPart(const QDBusConnection& connection) {
    QString name = connection.baseService();
    if (name.startsWith(u':'))
        name.remove(0, 1);
    return name.replace(u'.', u'_');
}

} // namespace

PortalRequest::PortalRequest(const QDBusConnection& connection, Done done, QObject* parent)
    : QObject(parent), connection_(connection), done_(std::move(done)) {}

QString PortalRequest::newToken() {
    static unsigned counter = 0;
    return QStringLiteral("twinhollow%1").arg(++counter);
}

QString PortalRequest::requestPath(const QDBusConnection& connection, const QString& token) {
    return path + QStringLiteral("/request/") + senderPart(connection) + u'/' + token;
}

QString PortalRequest::sessionPath(const QDBusConnection& connection, const QString& token) {
    return path + QStringLiteral("/session/") + senderPart(connection) + u'/' + token;
}

void PortalRequest::send(const QDBusConnection& connection, const QString& interface,
                         const QString& method, const QVariantList& arguments, QVariantMap options,
                         QObject* context, Done done) {
    auto* request = new PortalRequest(connection, std::move(done), context);
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    if (!request->watch(requestPath(connection, token))) {
        request->finish(Response::other, {});
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(QVariantList(arguments) << options);
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
        watcher->deleteLater();
        if (request->finished_)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            request->finish(Response::other, {});
            return;
        }
        // Portals before version 0.9 chose the path themselves.
        const QString handle = reply.value().path();
        if (handle != request->watched_ && !request->watch(handle))
            request->finish(Response::other, {});
    });
}

bool PortalRequest::watch(const QString& objectPath) {
    unwatch();
    watched_ = objectPath;
    return connection_.connect(service, objectPath, requestInterface, QStringLiteral("Response"),
                               this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::unwatch() {
    if (watched_.isEmpty())
        return;
    connection_.disconnect(service, watched_, requestInterface, QStringLiteral("Response"), this,
                           SLOT(onResponse(uint, QVariantMap)));
    watched_.clear();
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) {
    switch (response) {
    case 0:
        finish(Response::success, results);
        return;
    case 1:
        finish(Response::cancelled, results);
        return;
    default:
        finish(Response::other, results);
        return;
    }
}

void PortalRequest::finish(Response response, const QVariantMap& results) {
    if (finished_)
        return;
    finished_ = true;
    unwatch();
    const Done done = std::move(done_);
    done_ = {};
    deleteLater();
    if (done)
        done(response, results);
}

} // namespace tw
