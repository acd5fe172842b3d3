#pragma once

#include "link/pathmonitor.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace tw {

// The network path from rtnetlink: link and address notifications say that something changed,
// the interface list (getifaddrs) says what the path now is. Reports only when it differs from
// the last report; the first report follows start().
class NetlinkPathMonitor final : public QObject, public PathMonitor {
  public:
    explicit NetlinkPathMonitor(QString sysClassNet = QStringLiteral("/sys/class/net"));
    ~NetlinkPathMonitor() override;

    void setHandler(Handler handler) override;
    void start() override;
    void cancel() override;

    // The path as the interfaces stand now: usable when a non-loopback interface is up, has a
    // carrier and has an IPv4 or a routable IPv6 address (link-local alone does not count).
    Path currentPath() const;
    // wifi when sysfs shows a wireless device, wiredEthernet for an Ethernet-type interface with
    // a device behind it, loopback, else other (veth, bridge, tun, dummy ...).
    static InterfaceKind interfaceKind(const QString& sysClassNet, const QString& name,
                                       unsigned flags);

  private:
    void drain();
    void refresh();

    QString sysClassNet_;
    Handler handler_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer settle_;
    std::optional<Path> last_;
    bool running_ = false;
};

} // namespace tw
