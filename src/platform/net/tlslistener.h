#pragma once

#include "core/connection.h"

#include <QHostAddress>
#include <QObject>

#include <deque>
#include <memory>
#include <optional>

namespace tw {

class AcceptingServer;
class TlsConnection;

// Accepts TLS-PSK connections (see TlsConnection) on the port asked for while it is free,
// else on one the system picks. Listening
// begins at creation, so port() is known before start(); connections are only taken from
// start() on and each is handed over not yet started. Every report runs later on the event
// loop.
class TlsListener final : public Listener {
  public:
    // None, with the reason in *error, when no socket could be bound.
    static std::unique_ptr<TlsListener> create(const TransportParameters& parameters,
                                               const QHostAddress& address, NetError* error,
                                               std::uint16_t preferredPort = 0);
    ~TlsListener() override;

    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void setHandshakeFailureHandler(HandshakeFailureHandler handler) override;
    std::uint16_t port() const override;
    void start() override;
    void cancel() override;

  private:
    explicit TlsListener(const TransportParameters& parameters);
    void incoming(qintptr descriptor);
    void handshakeFailed();
    void reportState(State state, std::optional<NetError> error);

    TransportParameters parameters_;
    QObject context_;
    std::unique_ptr<AcceptingServer> server_;
    std::deque<std::unique_ptr<TlsConnection>> incoming_; // accepted, not yet handed over
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
    HandshakeFailureHandler handshakeFailureHandler_;
    bool started_ = false;
    bool cancelled_ = false;
};

} // namespace tw
