#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tw {

// A portal session, closed when its owner lets it go. The portal may close it first (the
// user ended it, the desktop restarted); then closed() is emitted once and nothing more is
// sent.
class PortalSession final : public QObject {
    Q_OBJECT

  public:
    PortalSession(const QDBusConnection& connection, const QString& path,
                  QObject* parent = nullptr);
    ~PortalSession() override;

    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    const QString& path() const { return path_; }
    QDBusObjectPath objectPath() const { return QDBusObjectPath(path_); }
    bool isClosed() const { return closed_; }

  Q_SIGNALS:
    void closed();

  private Q_SLOTS:
    void onClosed(const QVariantMap& details);

  private:
    QDBusConnection connection_;
    QString path_;
    bool closed_ = false;
};

} // namespace tw
