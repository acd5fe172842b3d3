#pragma once

#include "core/network.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace tw {

class AcceptingServer;
class TlsConnection;

// Bounds on the connections a listener holds before their handshake is over.
struct ListenerLimits {
    // A TLS-PSK handshake is two round trips and no public-key work: 0.4 ms median and 3 ms
    // at most over loopback, 21 ms at most on one core shared with four busy loops
    // (bench/handshake_bench). Five seconds leave room for a slow machine under load and a
    // lost packet or two (TCP's first retransmission waits 1 s, the next 2 s).
    int handshakeDeadlineMs = 5000;
    // A real peer or joiner has one handshake in flight, rarely two.
    int perSource = 8;
    int total = 64;
};

// Accepts TLS-PSK connections (see TlsConnection) on the port asked for while it is free,
// else on one the system picks. Listening
// begins at creation, so port() is known before start(); connections are only taken from
// start() on and each is handed over not yet started. Every report runs later on the event
// loop.
//
// Anyone on the network can open connections without a key, so the ones still in their
// handshake are bounded: each has a deadline, and there are at most so many per source and in
// all. When a bound is reached the oldest waiting connection of the newcomer's source goes
// (or, for a newcomer from a source with none waiting, that of the source with the most), so
// a flood from one machine never shuts out another.
class TlsListener final : public Listener {
  public:
    using Limits = ListenerLimits;

    // None, with the reason in *error, when no socket could be bound.
    static std::unique_ptr<TlsListener> create(const TransportParameters& parameters,
                                               const QHostAddress& address, NetError* error,
                                               std::uint16_t preferredPort = 0,
                                               const Limits& limits = Limits{});
    ~TlsListener() override;

    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(NewConnectionHandler handler) override;
    void setHandshakeFailureHandler(HandshakeFailureHandler handler) override;
    std::uint16_t port() const override;
    void start() override;
    void cancel() override;

    // Where a connection comes from, for the bounds: the IPv4 address, or the /64 of an IPv6
    // one (a host picks addresses in its prefix at will).
    static QString sourceOf(qintptr descriptor);

  private:
    struct Waiting {
        quint64 id;
        QString source;
        TlsConnection* connection;
    };

    TlsListener(const TransportParameters& parameters, const Limits& limits);
    void incoming(qintptr descriptor);
    void makeRoom(const QString& source);
    void settled(quint64 id);
    void handshakeFailed();
    void reportState(State state, std::optional<NetError> error);

    TransportParameters parameters_;
    Limits limits_;
    std::deque<Waiting> waiting_; // handshake not over, oldest first
    quint64 nextId_ = 0;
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
