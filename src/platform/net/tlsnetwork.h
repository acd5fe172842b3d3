#pragma once

#include "tlslistener.h"

#include "core/network.h"

#include <QHostAddress>

namespace tw {

// The product's network: TLS 1.2 with a pre-shared key over TCP (see TlsConnection).
// Listeners bind to the given address; the product listens on every interface (IPv4 and
// IPv6), tests pass 127.0.0.1 so nothing is reachable from outside the machine.
// Host names are resolved by the system's resolver (getaddrinfo: /etc/hosts, DNS, mDNS).
class TlsNetwork final : public Network {
  public:
    explicit TlsNetwork(const QHostAddress& bindAddress = QHostAddress(QHostAddress::Any),
                        const TlsListener::Limits& limits = TlsListener::Limits{});

    std::unique_ptr<Connection> connection(const Endpoint& to,
                                           const TransportParameters& parameters) override;
    std::unique_ptr<Listener> listener(const TransportParameters& parameters,
                                       NetError* error) override;
    std::unique_ptr<Listener> listenerOn(const TransportParameters& parameters,
                                         std::uint16_t preferredPort, NetError* error) override;
    void resolve(const QString& host, ResolveHandler handler) override;
    QStringList localAddresses() const override;

  private:
    QHostAddress bindAddress_;
    TlsListener::Limits limits_;
};

} // namespace tw
