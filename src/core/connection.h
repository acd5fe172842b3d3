#pragma once

#include "endpoint.h"
#include "neterror.h"
#include "transportparameters.h"

#include <QByteArray>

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
};

// Accepts connections on a port of its own choosing.
class Listener {
public:
    enum class State { setup, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
    // Each incoming connection, not yet started; the handler takes ownership.
    using NewConnectionHandler = std::function<void(std::unique_ptr<Connection>)>;
    // A client went away before its connection was ready, with the handshake begun
    // (it sent a ClientHello) and failed. A bare connect and close never counts.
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
};

} // namespace tw
