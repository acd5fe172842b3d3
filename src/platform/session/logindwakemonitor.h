#pragma once

#include "link/wakemonitor.h"

#include <QDBusConnection>
#include <QObject>

namespace tw {

// Wake from logind: PrepareForSleep(false) on the system bus, from the owner of
// org.freedesktop.login1 only. Without a bus or without logind nothing is ever reported.
class LogindWakeMonitor final : public QObject, public WakeMonitor {
    Q_OBJECT
  public:
    explicit LogindWakeMonitor(QDBusConnection bus = QDBusConnection::systemBus());
    ~LogindWakeMonitor() override;

    void setHandler(std::function<void()> handler) override;
    // Whether the subscription to the signal is in place.
    bool isSubscribed() const { return subscribed_; }

  private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

  private:
    QDBusConnection bus_;
    std::function<void()> handler_;
    bool subscribed_ = false;
};

} // namespace tw
