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

} // namespace tw
