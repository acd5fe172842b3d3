/*
 * Watches the machine's network interfaces and reports the path when it changes. start() opens a
 * netlink socket and schedules a first look; drain() empties the socket and uses the messages only
 * as a hint that something changed. After a short settling time refresh() rebuilds the path with
 * currentPath(), compares it with last_ and calls the handler if they differ. cancel() stops all
 * of this, and the destructor calls it.
 */
#include "netlinkpathmonitor.h"

#include "core/chandle.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw {
namespace {

// One change (an interface coming up) arrives as a burst of link, address and route messages.
constexpr int kSettleMs = 50;

// Any IPv4 address counts here, even a loopback one; currentPath() leaves out the loopback
// interface by its kind.
bool routable(const sockaddr* addr) {
    if (!addr)
        return false;
    if (addr->sa_family == AF_INET)
        return true;
    if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

} // namespace

NetlinkPathMonitor::NetlinkPathMonitor(QString sysClassNet) : sysClassNet_(std::move(sysClassNet)) {
    settle_.setSingleShot(true);
    connect(&settle_, &QTimer::timeout, this, &NetlinkPathMonitor::refresh);
}

NetlinkPathMonitor::~NetlinkPathMonitor() {
    cancel();
}

void NetlinkPathMonitor::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void NetlinkPathMonitor::start() {
    if (running_)
        return;
    running_ = true;
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, &NetlinkPathMonitor::drain);
        } else {
            ::close(fd_);
            // Marks the socket as closed, so that cancel() does not close the same number again.
            fd_ = -1;
        }
    }
    // Without notifications there is still the first report.
    settle_.start(0);
}

void NetlinkPathMonitor::cancel() {
    running_ = false;
    settle_.stop();
    // The notifier has to go before the descriptor it watches is closed.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void NetlinkPathMonitor::drain() {
    char buffer[16384];
    bool fromKernel = false;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t len = sizeof sender;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // ENOBUFS: the kernel dropped messages; the list is read afresh anyway.
            if (errno == ENOBUFS)
                fromKernel = true;
            // Normally EAGAIN: the queue is empty.
            break;
        }
        if (n == 0)
            break;
        // Port id 0 is the kernel; messages from other senders are read but trigger nothing.
        if (sender.nl_pid == 0)
            fromKernel = true;
    }
    // A running timer is left alone, so a steady stream cannot put the report off: messages at 0,
    // 20 and 40 ms lead to one refresh at 50 ms.
    if (fromKernel && !settle_.isActive())
        settle_.start(kSettleMs);
}

void NetlinkPathMonitor::refresh() {
    if (!running_)
        return;
    Path path = currentPath();
    if (last_ && *last_ == path)
        return;
    last_ = path;
    if (handler_)
        handler_(path);
}

PathMonitor::Path NetlinkPathMonitor::currentPath() const {
    struct Seen {
        unsigned flags = 0;
        bool routableAddress = false;
    };
    // getifaddrs gives an entry per address, so entries are merged by interface index. The map's
    // order keeps the list stable between calls, so that a mere reordering does not look like a
    // change to refresh().
    std::map<unsigned, std::pair<QString, Seen>> byIndex;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    CHandle<ifaddrs, freeifaddrs> list(raw);
    for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        const unsigned index = ::if_nametoindex(a->ifa_name);
        // The interface vanished between the two calls.
        if (index == 0)
            continue;
        auto& [name, seen] = byIndex[index];
        name = QString::fromLocal8Bit(a->ifa_name);
        seen.flags |= a->ifa_flags;
        seen.routableAddress = seen.routableAddress || routable(a->ifa_addr);
    }
    Path path;
    for (const auto& [index, entry] : byIndex) {
        const auto& [name, seen] = entry;
        if (!(seen.flags & IFF_UP))
            continue;
        const InterfaceKind kind = interfaceKind(sysClassNet_, name, seen.flags);
        path.interfaces.append(Interface{name, kind});
        if (kind != InterfaceKind::loopback && (seen.flags & IFF_RUNNING) && seen.routableAddress)
            path.satisfied = true;
    }
    return path;
}

PathMonitor::InterfaceKind NetlinkPathMonitor::interfaceKind(const QString& sysClassNet,
                                                             const QString& name, unsigned flags) {
    if (flags & IFF_LOOPBACK)
        return InterfaceKind::loopback;
    const QDir dir(sysClassNet + QLatin1Char('/') + name);
    if (dir.exists(QStringLiteral("wireless")) || dir.exists(QStringLiteral("phy80211")))
        return InterfaceKind::wifi;
    QFile type(dir.filePath(QStringLiteral("type")));
    // A veth or a bridge also has type 1; only the device entry tells real hardware apart.
    if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "1" &&
        dir.exists(QStringLiteral("device")))
        return InterfaceKind::wiredEthernet;
    return InterfaceKind::other;
}

} // namespace tw
