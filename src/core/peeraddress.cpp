/*
 * Sorts typed text into IPv4, IPv6 or host name and writes it out again with its port. parse()
 * trims the text, splits off a port and hands the bare host to fromHost(), which tries the numeric
 * forms before the name and settles the kind. Only the shape of the text counts; nothing is looked
 * up. The demand for a scope on link-local IPv6 addresses is made in parse(), while fromHost()
 * lets them pass without one.
 */
#include "peeraddress.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tw {

namespace {

bool isIpv4(const QString& text) {
    in_addr out{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &out) == 1 &&
           text.count(QLatin1Char('.')) == 3;
}

bool isIpv6(const QString& text) {
    in6_addr out{};
    return inet_pton(AF_INET6, text.toLatin1().constData(), &out) == 1;
}

bool linkLocalV6(const QString& address) {
    in6_addr out{};
    if (inet_pton(AF_INET6, address.toLatin1().constData(), &out) != 1)
        return false;
    // The fe80::/10 range: the top ten bits are compared, so febf matches (0xbf & 0xc0 = 0x80) and
    // fec0 does not (0xc0 & 0xc0 = 0xc0).
    return out.s6_addr[0] == 0xfe && (out.s6_addr[1] & 0xc0) == 0x80;
}

// An interface name or index: what the kernel accepts after the "%".
bool isScope(const QString& scope) {
    if (scope.isEmpty() || scope.size() > 15)
        return false;
    for (const QChar c : scope) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

// RFC 1123 labels; the underscore is let through since local names carry it.
bool isHostName(const QString& name) {
    if (name.isEmpty() || name.size() > 253)
        return false;
    // One closing dot is allowed and makes no label: "host.local." splits into host and local,
    // while "host.." leaves an empty label and is refused.
    const QString body = name.endsWith(QLatin1Char('.')) ? name.chopped(1) : name;
    if (body.isEmpty())
        return false;
    bool allDigitsAndDots = true;
    for (const QString& label : body.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const bool ok = digit || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            c == QLatin1Char('-') || c == QLatin1Char('_');
            if (!ok)
                return false;
            // A single other character anywhere makes it a name: "10.0.0.x" passes.
            allDigitsAndDots = allDigitsAndDots && digit;
        }
    }
    // "10.0.0" or "300.1.1.1" are broken addresses, not names.
    return !allDigitsAndDots;
}

// Digits only, so signs and spaces are refused before toInt(). At most five characters keep the
// value within 99999, which the range check then narrows: "00080" gives 80, "65536" gives none.
std::optional<std::uint16_t> portOf(const QString& text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<PeerAddress> PeerAddress::fromHost(const QString& text, std::uint16_t port) {
    if (isIpv4(text))
        return PeerAddress{Kind::ipv4, text, port};
    // For "fe80::1%eth0" the part before the "%" must be IPv6 and the part after it a scope; host
    // keeps the whole text. A "%" with nothing after it is refused.
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    const QString address = percent < 0 ? text : text.left(percent);
    if (isIpv6(address)) {
        if (percent >= 0 && !isScope(text.mid(percent + 1)))
            return std::nullopt;
        return PeerAddress{Kind::ipv6, text, port};
    }
    if (percent < 0 && isHostName(text))
        return PeerAddress{Kind::hostName, text, port};
    return std::nullopt;
}

std::variant<PeerAddress, PeerAddress::Problem> PeerAddress::parse(const QString& input,
                                                                   std::uint16_t defaultPort) {
    const QString text = input.trimmed();
    if (text.isEmpty())
        return Problem::empty;

    QString hostText = text;
    std::uint16_t port = defaultPort;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return Problem::malformed;
        // "[fe80::1%eth0]:7000" gives the host fe80::1%eth0 and the rest ":7000".
        hostText = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return Problem::malformed;
            const std::optional<std::uint16_t> given = portOf(rest.mid(1));
            if (!given)
                return Problem::badPort;
            port = *given;
        }
        const qsizetype percent = hostText.indexOf(QLatin1Char('%'));
        if (!isIpv6(percent < 0 ? hostText : hostText.left(percent)))
            return Problem::malformed;
    } else if (text.count(QLatin1Char(':')) == 1) {
        // More than one colon is an IPv6 address without a port.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        hostText = text.left(colon);
        const std::optional<std::uint16_t> given = portOf(text.mid(colon + 1));
        if (!given)
            return Problem::badPort;
        port = *given;
    }

    std::optional<PeerAddress> address = fromHost(hostText, port);
    if (!address)
        return Problem::malformed;
    // fromHost() has already checked a scope that is present, so only its absence is left to
    // report: "fe80::1" fails, "fe80::1%eth0" and "::1" pass.
    if (address->kind == Kind::ipv6 && !address->host.contains(QLatin1Char('%')) &&
        address->isLinkLocal())
        return Problem::missingScope;
    return *address;
}

bool PeerAddress::isLinkLocal() const {
    switch (kind) {
    case Kind::ipv6: {
        // inet_pton is given the address without its "%scope", which it would not parse.
        const qsizetype percent = host.indexOf(QLatin1Char('%'));
        return linkLocalV6(percent < 0 ? host : host.left(percent));
    }
    case Kind::ipv4:
    case Kind::hostName:
        return false;
    }
    return false;
}

QString PeerAddress::text() const {
    switch (kind) {
    case Kind::ipv6:
        // Brackets keep the port's colon apart from those of the address: ::1 with port 80 gives
        // "[::1]:80".
        return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(port);
    case Kind::ipv4:
    case Kind::hostName:
        return host + QLatin1Char(':') + QString::number(port);
    }
    return host;
}

} // namespace tw
