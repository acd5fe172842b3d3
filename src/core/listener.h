#pragma once

#include "connection.h"
#include "neterror.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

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

} // namespace tw
