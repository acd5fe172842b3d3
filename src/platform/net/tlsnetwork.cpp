/*
 * Creates TLS connections and listeners and answers address questions for them: which addresses a
 * host name has and which ones this machine can be reached at. Listeners share the bind address
 * and limits given at construction. Both address lists put IPv4 before IPv6 and are plain text,
 * with the interface added to link-local IPv6 addresses.
 */
#include "tlsnetwork.h"

#include "tlsconnection.h"
#include "tlslistener.h"

#include "core/peeraddress.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>

#include <algorithm>

namespace tw {

// Socket errors are cast straight to int when a NetError is built, as the listener does. These
// checks keep the named NetError codes equal to Qt's values, so comparing against them works.
static_assert(NetError::connectionRefused == QAbstractSocket::ConnectionRefusedError);
static_assert(NetError::hostNotFound == QAbstractSocket::HostNotFoundError);
static_assert(NetError::socketTimeout == QAbstractSocket::SocketTimeoutError);
static_assert(NetError::networkError == QAbstractSocket::NetworkError);

namespace {

// "fe80::1%veth-a" for a link-local address, the plain text otherwise; an IPv4 address that
// came in mapped into IPv6 reads as IPv4.
QString addressText(QHostAddress address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    return address.toString();
}

} // namespace

TlsNetwork::TlsNetwork(const QHostAddress& bindAddress, const TlsListener::Limits& limits)
    : bindAddress_(bindAddress), limits_(limits) {}

std::unique_ptr<Connection> TlsNetwork::connection(const Endpoint& to,
                                                   const TransportParameters& parameters) {
    return std::make_unique<TlsConnection>(to, parameters);
}

// Port 0 means no preference, so the system picks one. The result is null, with the reason in
// *error, when listening fails.
std::unique_ptr<Listener> TlsNetwork::listener(const TransportParameters& parameters,
                                               NetError* error) {
    return TlsListener::create(parameters, bindAddress_, error, 0, limits_);
}

std::unique_ptr<Listener> TlsNetwork::listenerOn(const TransportParameters& parameters,
                                                 std::uint16_t preferredPort, NetError* error) {
    return TlsListener::create(parameters, bindAddress_, error, preferredPort, limits_);
}

// Text that is already an address needs no lookup and goes to the base class. Host names, and text
// PeerAddress can't parse, are looked up without blocking.
void TlsNetwork::resolve(const QString& host, ResolveHandler handler) {
    const std::optional<PeerAddress> address = PeerAddress::fromHost(host, 0);
    if (address && address->kind != PeerAddress::Kind::hostName) {
        Network::resolve(host, std::move(handler));
        return;
    }
    // The callback is tied to the application object and captures only the handler and the host,
    // so it still runs if this TlsNetwork is gone by then.
    QHostInfo::lookupHost(
        host, QCoreApplication::instance(),
        [handler = std::move(handler), host](const QHostInfo& info) {
            QStringList v4;
            QStringList v6;
            for (const QHostAddress& found : info.addresses()) {
                const QString text = addressText(found);
                QStringList& list = found.protocol() == QAbstractSocket::IPv6Protocol &&
                                            !text.contains(QLatin1Char('.'))
                                        ? v6
                                        : v4;
                if (!list.contains(text))
                    list << text;
            }
            // The handler gets either addresses or an error, never an empty list alone. The
            // resolver's own message is preferred, with a general one when it gives none.
            if (v4.isEmpty() && v6.isEmpty()) {
                handler({}, NetError{NetError::hostNotFound,
                                     info.errorString().isEmpty()
                                         ? QStringLiteral("Host not found: ") + host
                                         : info.errorString()});
                return;
            }
            handler(v4 + v6, std::nullopt);
        });
}

// Reads the interfaces afresh on each call, so the result follows network changes. It is empty
// when no interface other than loopback is up and running.
QStringList TlsNetwork::localAddresses() const {
    QStringList v4;
    QStringList v6;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            QHostAddress address = entry.ip();
            // A loopback address can also be assigned to an ordinary interface, which the flag
            // check above lets through.
            if (address.isLoopback())
                continue;
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                v4 << address.toString();
            } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
                // A link-local address is only useful with the interface it lives on.
                if (address.isLinkLocal())
                    address.setScopeId(interface.name());
                v6 << address.toString();
            }
        }
    }
    return v4 + v6;
}

} // namespace tw
