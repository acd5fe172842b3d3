#include "tlsnetwork.h"

#include "tlsconnection.h"
#include "tlslistener.h"

namespace tw {

TlsNetwork::TlsNetwork(const QHostAddress& bindAddress) : bindAddress_(bindAddress) {}

std::unique_ptr<Connection> TlsNetwork::connection(const Endpoint& to,
                                                   const TransportParameters& parameters) {
    return std::make_unique<TlsConnection>(to, parameters);
}

std::unique_ptr<Listener> TlsNetwork::listener(const TransportParameters& parameters,
                                               NetError* error) {
    return TlsListener::create(parameters, bindAddress_, error);
}

} // namespace tw
