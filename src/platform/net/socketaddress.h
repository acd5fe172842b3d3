#pragma once

#include "core/endpoint.h"

#include <QString>

#include <sys/socket.h>

#include <optional>

namespace tw {

// A numeric endpoint in the form the socket calls take, and back.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // None when the endpoint's host is not a numeric address.
    static std::optional<SocketAddress> of(const Endpoint& endpoint);
    // The other end of a connected socket, as text: IPv4 for a mapped address, a link-local
    // IPv6 address with its interface's name.
    static std::optional<QString> peerOf(int fd);
};

// What every link socket gets: no delay for small frames, and keepalive probes that find a
// vanished peer within seconds.
void applySocketOptions(int fd);

} // namespace tw
