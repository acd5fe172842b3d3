#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tw {

// Where to reach a machine when discovery cannot see it, as a user types it: a host name, an
// IPv4 address or an IPv6 address, with an optional port ("host:port", "[v6]:port").
struct PeerAddress {
    enum class Kind { hostName, ipv4, ipv6 };
    enum class Problem {
        empty,
        malformed,    // neither a host name nor an IP address
        badPort,      // not a number from 1 to 65535
        missingScope, // a link-local IPv6 address means nothing without its interface
    };

    Kind kind = Kind::hostName;
    // The host name, or the numeric address; a link-local IPv6 address keeps its "%scope".
    QString host;
    std::uint16_t port = 0;

    bool operator==(const PeerAddress&) const = default;

    // Surrounding white space is ignored; without a port, defaultPort is taken.
    static std::variant<PeerAddress, Problem> parse(const QString& text, std::uint16_t defaultPort);
    // The host alone, or nothing when it is not a usable host name or IP address.
    static std::optional<PeerAddress> fromHost(const QString& text, std::uint16_t port);

    // "host:port", with brackets around an IPv6 address; parse() reads it back.
    QString text() const;
    bool isLinkLocal() const;
};

} // namespace tw
