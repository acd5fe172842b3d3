#pragma once

#include "endpoint.h"
#include "neterror.h"
#include "transportparameters.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

// One byte stream to a peer (TLS over TCP in the product). Every handler runs on the
// thread's event loop, never from inside the call that caused it.
class Connection {
public:
    enum class State { setup, preparing, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
    // Exactly the bytes asked for; fewer or none with an error or at the end of the stream.
    using ReceiveHandler = std::function<void(const QByteArray&, const std::optional<NetError>&)>;
    using SendHandler = std::function<void(const std::optional<NetError>&)>;

    virtual ~Connection() = default;

    // An empty handler removes the current one.
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    // Ends the connection for good; reports cancelled to a handler still installed.
    virtual void cancel() = 0;
    // At most one receive is outstanding at a time.
    virtual void receive(std::size_t length, ReceiveHandler completion) = 0;
    // Sends keep their order; each buffer is written whole before the next.
    virtual void send(const QByteArray& bytes, SendHandler completion) = 0;
    // The other end's numeric address once connected (a link-local IPv6 one with its
    // "%interface"), or none when unknown.
    virtual std::optional<QString> remoteAddress() const { return std::nullopt; }
};

// Accepts connections on a port of its own choosing.
class Listener {
public:
    enum class State { setup, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
    // Each incoming connection, not yet started; the handler takes ownership.
    using NewConnectionHandler = std::function<void(std::unique_ptr<Connection>)>;
    // A client's handshake failed where the key is checked: it named the expected identity
    // and its Finished did not verify under our key, so it tried a wrong key. A bare connect,
    // stray bytes, a malformed hello, an unknown identity, an early close or a handshake that
    // ran out of time never counts.
    using HandshakeFailureHandler = std::function<void()>;

    virtual ~Listener() = default;

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    virtual void setHandshakeFailureHandler(HandshakeFailureHandler handler) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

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
