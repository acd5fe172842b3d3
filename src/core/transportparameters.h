#pragma once

#include <QByteArray>

namespace tw {

// What a listener and a connection of one kind share: the pre-shared key and its identity.
// Everything else (TLS 1.2 only, the one PSK cipher suite, no-delay, keepalive) is fixed.
struct TransportParameters {
    QByteArray psk;
    QByteArray identity;
    bool operator==(const TransportParameters&) const = default;
};

} // namespace tw
