#pragma once

#include <QString>

#include <cstdint>

namespace tw {

// A discovered service, resolved far enough that a connection can reach it.
// Equal endpoints name the same service.
struct Endpoint {
    QString name; // service instance name
    QString type; // service type, e.g. "_twinhollow._tcp"
    QString host; // address to connect to (numeric)
    std::uint16_t port = 0;
    int interfaceIndex = -1; // needed for link-local IPv6; -1 when unknown
    bool operator==(const Endpoint&) const = default;
};

} // namespace tw
