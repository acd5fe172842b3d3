#pragma once

#include "receivebuffer.h"
#include "reportqueue.h"
#include "sendledger.h"
#include "tcpstream.h"
#include "tlsrecordlayer.h"

#include "core/connection.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tw {

// TLS 1.2 with a pre-shared key over TCP: the one connection kind both ends speak.
// The client side dials an endpoint; the server side wraps a socket a listener accepted.
//
// This class drives the socket on Qt's event loop; TlsRecordLayer does the TLS. The bytes move
// between the two without a buffering layer in between: one read of the socket per wake and
// one write per send, because input events are latency-bound. A steady stream of small frames
// allocates nothing.
//
// States: setup -> preparing (connecting, handshaking) -> ready (encrypted) -> cancelled, or
// failed(error) when the peer cannot be reached, the handshake fails or the socket breaks.
// The peer ending the stream is not a failure: receives return what is left, then nothing.
// Every handler runs later on the event loop, never inside the call that caused it, and may
// destroy this connection. Reports that fall due while a handler runs come after it returns,
// so a handler must not spin a nested event loop waiting for this connection's own reports.
// After cancel() only the cancelled report can still arrive; pending completions are released
// without being called. The server side starts its handshake on the client's first byte and
// must finish it within a deadline counted from the accept.
class TlsConnection final : public Connection {
  public:
    // Client side.
    TlsConnection(const Endpoint& to, const TransportParameters& parameters);
    // What the listener learns of a connection it accepted.
    struct ServerHooks {
        // The client offered our identity and its Finished did not verify under our key: it
        // tried a wrong key. An unknown identity, a malformed hello, an early close or the
        // deadline never count.
        std::function<void()> onWrongKey;
        // Runs once, when the handshake is over one way or another (ready, failed, cancelled
        // or destroyed).
        std::function<void()> onSettled;
        // From the accept to the end of the handshake; 0 for none.
        int handshakeDeadlineMs = 0;
    };
    // Server side, taking over an accepted socket.
    TlsConnection(qintptr acceptedSocket, const TransportParameters& parameters, ServerHooks hooks);
    ~TlsConnection() override;

    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    void receive(std::size_t length, ReceiveHandler completion) override;
    void send(const QByteArray& bytes, SendHandler completion) override;
    std::optional<QString> remoteAddress() const override;

    // The socket's descriptor while it is open, else -1 (tests read socket options with it).
    qintptr socketDescriptor() const;
    // Server side, handshake not over: fails with error and closes the socket at once, so that
    // a waiting connection gives its descriptor back before its owner reacts.
    void abandonHandshake(const NetError& error);

  private:
    using Role = TlsRecordLayer::Role;

    void connectTo();
    void onConnected();
    bool beginTls();
    void onReadable();
    void onWritable();
    bool readSocket();
    void decrypt();
    void handshake();
    void encryptAndWrite(const QByteArray& bytes, SendHandler completion);
    bool writeOut();
    void updateNotifiers();
    void fail(const NetError& error);
    void endStream();
    void failSends(const NetError& error);
    void reportState(State state, std::optional<NetError> error);
    bool deliverReceive();
    void release();
    void settle();

    Role role_;
    Endpoint endpoint_;
    TransportParameters parameters_;
    std::function<void()> onWrongKey_;
    std::function<void()> onSettled_;
    std::unique_ptr<QTimer> handshakeDeadline_;
    ReportQueue reports_;
    StateHandler stateHandler_;

    TlsRecordLayer record_;
    TcpStream stream_;

    qsizetype outgoingSent_ = 0; // of record_.output(), what the socket has taken
    SendLedger ledger_;

    ReceiveBuffer receiving_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool peerEof_ = false; // the socket reached its end (or was reset)
    bool ended_ = false;
    std::optional<NetError> error_;      // the connection failed
    std::optional<NetError> writeError_; // the peer is gone; nothing more can be sent

    bool started_ = false;
    bool connecting_ = false;
    bool ready_ = false;
    bool cancelled_ = false;
};

} // namespace tw
