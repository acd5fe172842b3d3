/*
 * Sends each notification as an asynchronous Notify call and keeps the id from the reply, so that
 * a topic updates its own notification instead of piling up new ones.
 */
#include "freedesktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tw {

namespace {

// The result indexes lastIds_, which has two entries; a new topic needs its own number here and a
// larger array.
std::size_t slot(Notifier::Topic topic) {
    switch (topic) {
    case Notifier::Topic::pairing:
        return 0;
    case Notifier::Topic::link:
        return 1;
    }
    return 0;
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry,
                                         QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appName_(std::move(appName)),
      desktopEntry_(std::move(desktopEntry)) {}

void FreedesktopNotifier::show(Topic topic, const QString& summary, const QString& body) {
    if (!bus_.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry_);
    // The urgency hint has to travel as a byte; a plain int would be sent as another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar{1}));
    const std::size_t index = slot(topic);
    // Order and C++ types form the call's signature. An id of 0 replaces nothing, and -1 leaves
    // the display time to the server.
    call << appName_ << lastIds_[index] << desktopEntry_ << summary << body << QStringList()
         << hints << qint32{-1};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, index](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<quint32> reply = *finished;
                if (!reply.isError())
                    lastIds_[index] = reply.value();
                finished->deleteLater();
                Q_EMIT answered(!reply.isError());
            });
}

} // namespace tw
