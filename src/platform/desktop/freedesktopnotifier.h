#pragma once

#include "app/notifier.h"

#include <QDBusConnection>
#include <QObject>

#include <array>

namespace tw {

// Notifications through the desktop's notification server (org.freedesktop.Notifications on
// the session bus). Calls never wait for the server; without one, nothing is shown.
class FreedesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

  public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");

    FreedesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry,
                        QObject* parent = nullptr);

    void show(Topic topic, const QString& summary, const QString& body) override;

  Q_SIGNALS:
    // The server took a notification, or refused it (none running, say).
    void answered(bool shown);

  private:
    QDBusConnection bus_;
    const QString appName_;
    const QString desktopEntry_;
    // The server's id of the last notification of each topic, which the next one replaces.
    std::array<quint32, 2> lastIds_{};
};

} // namespace tw
