#pragma once

#include "reportqueue.h"

#include "core/connection.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class QSslPreSharedKeyAuthenticator;

namespace tw {

// TLS 1.2 with a pre-shared key over TCP: the one connection kind both ends speak.
// The client side dials an endpoint; the server side wraps a socket a listener accepted.
//
// States: setup -> preparing (connecting, handshaking) -> ready (encrypted) -> cancelled, or
// failed(error) when the peer cannot be reached, the handshake fails or the socket breaks.
// The peer ending the stream is not a failure: receives return what is left, then nothing.
// Every handler runs later on the event loop, never inside the call that caused it, and may
// destroy this connection. Reports that fall due while a handler runs come after it returns,
// so a handler must not spin a nested event loop waiting for this connection's own reports.
// After cancel() only the cancelled report can still arrive; pending completions are released
// without being called. The server side starts its handshake on the client's first byte, which
// is what tells a failed handshake (reported to the listener) from a bare connect and close.
class TlsConnection final : public Connection {
  public:
    // The fixed TLS settings: exactly TLS 1.2, the one PSK cipher suite, no certificate.
    static QSslConfiguration configuration();

    // Client side.
    TlsConnection(const Endpoint& to, const TransportParameters& parameters);
    // Server side, taking over an accepted socket. onHandshakeFailure runs when a client that
    // had begun the handshake goes away with an error before the connection was ready.
    TlsConnection(qintptr acceptedSocket, const TransportParameters& parameters,
                  std::function<void()> onHandshakeFailure);
    ~TlsConnection() override;

    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    void receive(std::size_t length, ReceiveHandler completion) override;
    void send(const QByteArray& bytes, SendHandler completion) override;

    // The socket's descriptor while it is open, else -1 (tests read socket options with it).
    qintptr socketDescriptor() const;

  private:
    enum class Role { client, server };

    void connectSignals();
    void applySocketOptions();
    void beginServerHandshake();
    void onPreSharedKey(QSslPreSharedKeyAuthenticator* authenticator);
    void onEncrypted();
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onSocketError();
    void onDisconnected();
    void fail(const NetError& error);
    void failSends(const NetError& error);
    void write(const QByteArray& bytes, SendHandler completion);
    void fill();
    void drain();

    void reportState(State state, std::optional<NetError> error);
    bool deliverReceive();
    void releaseSocket();

    Role role_;
    Endpoint endpoint_;
    TransportParameters parameters_;
    std::function<void()> onHandshakeFailure_;
    qintptr acceptedSocket_ = -1; // owned until start() hands it to the socket
    ReportQueue reports_;

    QObject context_; // receiver of the socket's signals
    std::unique_ptr<QSslSocket> socket_;
    StateHandler stateHandler_;

    std::optional<std::size_t> wanted_;
    ReceiveHandler receiveHandler_;
    QByteArray buffer_;
    bool ended_ = false;
    std::optional<NetError> error_;      // the connection failed
    std::optional<NetError> writeError_; // the peer is gone; nothing more can be sent

    struct PendingSend {
        QByteArray bytes;
        SendHandler completion;
    };
    std::deque<PendingSend> beforeReady_;
    struct InFlight {
        qint64 remaining;
        SendHandler completion;
    };
    std::deque<InFlight> inFlight_;

    bool started_ = false;
    bool ready_ = false;
    bool cancelled_ = false;
    bool handshakeBegun_ = false;
};

} // namespace tw
