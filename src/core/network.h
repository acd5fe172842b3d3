#pragma once

#include "connection.h"
#include "endpoint.h"
#include "listener.h"
#include "neterror.h"
#include "transportparameters.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

// Makes connections and listeners; the real one speaks TLS-PSK, tests may pass another.
class Network {
  public:
    virtual ~Network() = default;
    virtual std::unique_ptr<Connection> connection(const Endpoint& to,
                                                   const TransportParameters& parameters) = 0;
    // None, with the reason in *error, when no listening socket could be made.
    virtual std::unique_ptr<Listener> listener(const TransportParameters& parameters,
                                               NetError* error) = 0;
    // The same, on the given port while it is free and on any port otherwise (0: any), so
    // that a machine dialed by address finds it where it was.
    virtual std::unique_ptr<Listener> listenerOn(const TransportParameters& parameters,
                                                 std::uint16_t preferredPort, NetError* error) {
        (void)preferredPort;
        return listener(parameters, error);
    }

    // Numeric addresses of a host name, IPv4 ones first; a numeric host stands for itself.
    // The handler runs later on the event loop, with the reason when nothing was found.
    using ResolveHandler = std::function<void(const QStringList&, const std::optional<NetError>&)>;
    virtual void resolve(const QString& host, ResolveHandler handler);
    // This machine's addresses on its active interfaces, loopback left out: IPv4 first, then
    // IPv6, link-local ones with their "%interface".
    virtual QStringList localAddresses() const { return {}; }
};

} // namespace tw
