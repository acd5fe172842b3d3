#include "portalsession.h"

#include "portalrequest.h"

#include <QDBusMessage>

namespace tw {

namespace {
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
} // namespace

PortalSession::PortalSession(const QDBusConnection& connection, const QString& path,
                             QObject* parent)
    : QObject(parent), connection_(connection), path_(path) {
    connection_.connect(PortalRequest::service, path_, sessionInterface, QStringLiteral("Closed"),
                        this, SLOT(onClosed(QVariantMap)));
}

PortalSession::~PortalSession() {
    connection_.disconnect(PortalRequest::service, path_, sessionInterface,
                           QStringLiteral("Closed"), this, SLOT(onClosed(QVariantMap)));
    if (closed_)
        return;
    // No reply awaited: a portal that is gone must not hold up the end.
    connection_.send(QDBusMessage::createMethodCall(PortalRequest::service, path_, sessionInterface,
                                                    QStringLiteral("Close")));
}

void PortalSession::onClosed(const QVariantMap&) {
    if (closed_)
        return;
    closed_ = true;
    Q_EMIT closed();
}

} // namespace tw
