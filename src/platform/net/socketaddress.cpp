#include "socketaddress.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>

namespace tw {

std::optional<SocketAddress> SocketAddress::of(const Endpoint& endpoint) {
    QHostAddress address;
    if (!address.setAddress(endpoint.host))
        return std::nullopt;
    SocketAddress to;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&to.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(endpoint.port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        to.length = sizeof(sockaddr_in);
        return to;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&to.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(endpoint.port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    // A link-local address means nothing without the interface it was found on.
    const QString scope = address.scopeId();
    if (!scope.isEmpty()) {
        bool numeric = false;
        const uint index = scope.toUInt(&numeric);
        in6->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
    } else if (address.isLinkLocal() && endpoint.interfaceIndex >= 0) {
        in6->sin6_scope_id = static_cast<uint32_t>(endpoint.interfaceIndex);
    }
    to.length = sizeof(sockaddr_in6);
    return to;
}

std::optional<QString> SocketAddress::peerOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        char name[IF_NAMESIZE] = {};
        if (in6->sin6_scope_id != 0 && ::if_indextoname(in6->sin6_scope_id, name))
            address.setScopeId(QString::fromLocal8Bit(name));
    }
    return address.toString();
}

void applySocketOptions(int fd) {
    const int on = 1;
    const int idle = 2; // seconds before the first probe; interval and count stay the system's
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

} // namespace tw
