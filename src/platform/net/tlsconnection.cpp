#include "tlsconnection.h"

#include "socketerrors.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tw {

namespace {

// Decrypted bytes held ahead of the reader: enough for a stream of small frames, while a
// peer that floods us is held back by TCP instead of memory.
constexpr qsizetype readAhead = 64 * 1024;
// One read takes a whole TLS record with its header and tag.
constexpr std::size_t readChunk = 16 * 1024 + 512;
// A handshake's flights are a few hundred bytes; a connection still in its handshake may be a
// stranger's, and holds no more than this.
constexpr std::size_t handshakeReadChunk = 4096;
} // namespace

TlsConnection::TlsConnection(const Endpoint& to, const TransportParameters& parameters)
    : role_(Role::client), endpoint_(to), parameters_(parameters),
      reports_([this] { return deliverReceive(); }),
      record_(Role::client, parameters.identity, parameters.psk),
      stream_([this] { onReadable(); }, [this] { onWritable(); }) {}

TlsConnection::TlsConnection(qintptr acceptedSocket, const TransportParameters& parameters,
                             ServerHooks hooks)
    : role_(Role::server), parameters_(parameters), onWrongKey_(std::move(hooks.onWrongKey)),
      onSettled_(std::move(hooks.onSettled)), reports_([this] { return deliverReceive(); }),
      record_(Role::server, parameters.identity, parameters.psk),
      stream_([this] { onReadable(); }, [this] { onWritable(); }) {
    stream_.adopt(static_cast<int>(acceptedSocket));
    if (hooks.handshakeDeadlineMs > 0) {
        // Counted from the accept, not from start(): the socket is held from here on.
        handshakeDeadline_ = std::make_unique<QTimer>();
        handshakeDeadline_->setSingleShot(true);
        QObject::connect(
            handshakeDeadline_.get(), &QTimer::timeout, handshakeDeadline_.get(), [this] {
                abandonHandshake(NetError{static_cast<int>(QAbstractSocket::SocketTimeoutError),
                                          QStringLiteral("The TLS handshake took too long")});
            });
        handshakeDeadline_->start(hooks.handshakeDeadlineMs);
    }
}

TlsConnection::~TlsConnection() {
    *alive_ = false;
    release();
    settle();
}

void TlsConnection::settle() {
    if (handshakeDeadline_)
        handshakeDeadline_->stop();
    if (auto settled = std::exchange(onSettled_, nullptr))
        settled();
}

void TlsConnection::abandonHandshake(const NetError& error) {
    if (role_ != Role::server || ready_ || cancelled_ || error_)
        return;
    fail(error);
    stream_.close();
}

qintptr TlsConnection::socketDescriptor() const {
    return stream_.descriptor();
}

std::optional<QString> TlsConnection::remoteAddress() const {
    if (!stream_.isOpen())
        return std::nullopt;
    return SocketAddress::peerOf(stream_.descriptor());
}

void TlsConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void TlsConnection::start() {
    if (started_ || cancelled_)
        return;
    started_ = true;
    reportState(State::preparing, std::nullopt);
    switch (role_) {
    case Role::client:
        connectTo();
        break;
    case Role::server:
        if (error_) {
            // Given up before it was started (deadline, too many waiting): say so now that
            // someone listens.
            reportState(State::failed, error_);
            return;
        }
        if (!stream_.isOpen()) {
            fail(errnoError(EBADF));
            return;
        }
        // The handshake starts with the client's first byte, so a bare connect and close
        // can be told apart from a failed handshake.
        stream_.prepareAdopted();
        break;
    }
}

void TlsConnection::connectTo() {
    const auto to = SocketAddress::of(endpoint_);
    if (!to) {
        fail(NetError{static_cast<int>(QAbstractSocket::HostNotFoundError),
                      QStringLiteral("Not a numeric address: ") + endpoint_.host});
        return;
    }
    int problem = 0;
    switch (stream_.connect(*to, problem)) {
    case TcpStream::Io::done:
        onConnected();
        return;
    case TcpStream::Io::wouldBlock:
        connecting_ = true;
        updateNotifiers();
        return;
    case TcpStream::Io::ended:
    case TcpStream::Io::failed:
        fail(errnoError(problem));
        return;
    }
}

void TlsConnection::onConnected() {
    if (!beginTls())
        return;
    handshake();
    writeOut();
    updateNotifiers();
}

bool TlsConnection::beginTls() {
    if (record_.begin())
        return true;
    fail(record_.error(QAbstractSocket::SslInternalError, "TLS could not be set up"));
    return false;
}

void TlsConnection::onWritable() {
    if (connecting_) {
        connecting_ = false;
        if (const int problem = stream_.connectResult(); problem != 0) {
            fail(errnoError(problem));
            updateNotifiers();
            return;
        }
        onConnected();
        return;
    }
    writeOut();
    updateNotifiers();
}

void TlsConnection::onReadable() {
    if (!readSocket()) {
        updateNotifiers();
        return;
    }
    if (record_.begun() && !ready_ && !error_)
        handshake();
    if (ready_ && !error_)
        decrypt();
    if (peerEof_ && !error_) {
        if (ready_)
            endStream();
        else
            fail(remoteClosed());
    }
    writeOut();
    updateNotifiers();
    // Called from the event loop, so what fell due can be handed over now instead of a turn
    // later; this may destroy the connection, so it comes last.
    reports_.runNow();
}

// One read of the socket into the record layer's input; false when the socket failed.
bool TlsConnection::readSocket() {
    int problem = 0;
    switch (stream_.read(record_.input(), ready_ ? readChunk : handshakeReadChunk, problem)) {
    case TcpStream::Io::done:
        // The server's first byte from the client starts its TLS.
        return record_.begun() || beginTls();
    case TcpStream::Io::ended:
        peerEof_ = true;
        return true;
    case TcpStream::Io::wouldBlock:
        return true;
    case TcpStream::Io::failed:
        break;
    }
    // A reset after the handshake ends the stream like a close; before it, it is a failure.
    if (problem == ECONNRESET && ready_) {
        peerEof_ = true;
        writeError_ = errnoError(problem);
        return true;
    }
    fail(errnoError(problem));
    return false;
}

void TlsConnection::handshake() {
    switch (record_.handshake()) {
    case TlsRecordLayer::Handshake::done: {
        ready_ = true;
        settle();
        reportState(State::ready, std::nullopt);
        for (auto& pending : ledger_.takeHeld())
            encryptAndWrite(pending.bytes, std::move(pending.completion));
        return;
    }
    case TlsRecordLayer::Handshake::wantMore:
        return;
    case TlsRecordLayer::Handshake::failed: {
        const NetError error =
            record_.error(QAbstractSocket::SslHandshakeFailedError, "The TLS handshake failed");
        writeOut(); // the alert, so the peer learns why
        if (record_.wrongKey() && onWrongKey_)
            onWrongKey_();
        fail(error);
        return;
    }
    }
}

void TlsConnection::decrypt() {
    switch (record_.decrypt(receiving_.plain(), receiving_.target(readAhead))) {
    case TlsRecordLayer::Read::more:
        return;
    case TlsRecordLayer::Read::closed:
        peerEof_ = true;
        return;
    case TlsRecordLayer::Read::failed:
        fail(record_.error(QAbstractSocket::SslInternalError, "A TLS record could not be read"));
        return;
    }
}

void TlsConnection::encryptAndWrite(const QByteArray& bytes, SendHandler completion) {
    const qsizetype before = record_.output().size();
    if (!record_.encrypt(bytes.constData(), bytes.size())) {
        const NetError error =
            record_.error(QAbstractSocket::SslInternalError, "A TLS record could not be written");
        if (completion)
            reports_.post([completion = std::move(completion), error] { completion(error); });
        fail(error);
        return;
    }
    ledger_.add(record_.output().size() - before, std::move(completion));
    writeOut();
}

// Hands the socket what it takes now, then reports the sends it has taken whole; false when
// the socket failed.
bool TlsConnection::writeOut() {
    if (!stream_.isOpen() || connecting_)
        return true;
    QByteArray& outgoing = record_.output();
    const qsizetype before = outgoingSent_;
    int problem = 0;
    const TcpStream::Io io =
        writeError_ ? TcpStream::Io::done : stream_.write(outgoing, outgoingSent_, problem);
    const qint64 taken = outgoingSent_ - before;
    if (io == TcpStream::Io::failed) {
        const NetError error = errnoError(problem);
        if (!ready_) {
            fail(error);
            return false;
        }
        // The peer is gone: nothing more can be sent, though what it sent may still be read.
        writeError_ = error;
        failSends(error);
        return false;
    }
    if (outgoingSent_ == outgoing.size()) {
        outgoing.resize(0);
        outgoingSent_ = 0;
    }
    // Only this pointer travels in each report, so posting it allocates nothing.
    for (int due = ledger_.written(taken); due > 0; --due)
        reports_.post([this] { ledger_.runDue(); });
    return true;
}

void TlsConnection::updateNotifiers() {
    const bool broken = error_.has_value() || cancelled_;
    const bool full = ready_ && receiving_.plain().size() >= receiving_.target(readAhead);
    stream_.watch(!broken && !connecting_ && !peerEof_ && !full,
                  !broken &&
                      (connecting_ || (outgoingSent_ < record_.output().size() && !writeError_)));
}

void TlsConnection::endStream() {
    if (ended_)
        return;
    // The end of the stream, not a failure: what arrived before it is still delivered.
    // Sends can no longer get through, though.
    ended_ = true;
    if (!writeError_)
        writeError_ = remoteClosed();
    failSends(*writeError_);
    reports_.schedule();
}

void TlsConnection::fail(const NetError& error) {
    if (cancelled_ || error_)
        return;
    error_ = error;
    settle();
    reportState(State::failed, error);
    failSends(error);
    reports_.schedule();
}

void TlsConnection::failSends(const NetError& error) {
    for (auto& completion : ledger_.takeWaiting())
        reports_.post([completion = std::move(completion), error] { completion(error); });
}

void TlsConnection::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    settle();
    receiving_.drop();
    reports_.clear();
    ledger_.clear();
    release();
    if (stateHandler_) {
        reports_.post([this] {
            auto handler = stateHandler_;
            if (handler)
                handler(State::cancelled, std::nullopt);
        });
    }
}

void TlsConnection::receive(std::size_t length, ReceiveHandler completion) {
    if (cancelled_)
        return;
    receiving_.ask(length, std::move(completion));
    reports_.schedule();
}

void TlsConnection::send(const QByteArray& bytes, SendHandler completion) {
    if (cancelled_)
        return;
    if (error_ || writeError_) {
        if (completion)
            reports_.post([completion = std::move(completion),
                           error = error_ ? *error_ : *writeError_] { completion(error); });
        return;
    }
    if (!ready_) {
        ledger_.hold(bytes, std::move(completion));
        return;
    }
    encryptAndWrite(bytes, std::move(completion));
    updateNotifiers();
}

void TlsConnection::reportState(State state, std::optional<NetError> error) {
    reports_.post([this, state, error = std::move(error)] {
        if (cancelled_ && state != State::cancelled)
            return;
        auto handler = stateHandler_; // the handler may replace or remove itself
        if (handler)
            handler(state, error);
    });
}

// Hands over the due receive, as the last thing it does; false when none is due.
bool TlsConnection::deliverReceive() {
    if (cancelled_ || !receiving_.asked())
        return false;
    if (!receiving_.satisfied() && ready_ && !error_ && !ended_) {
        // Records may wait in OpenSSL's input since the buffer last filled up.
        decrypt();
        if (peerEof_ && !error_)
            endStream();
        updateNotifiers();
    }
    if (!receiving_.satisfied() && !error_ && !ended_)
        return false;
    auto handover = receiving_.take(error_);
    updateNotifiers();
    const auto alive = alive_; // the handler may destroy this connection
    handover.handler(handover.content, handover.error);
    if (*alive)
        receiving_.reuse(std::move(handover.content));
    return true;
}

void TlsConnection::release() {
    if (!stream_.isOpen())
        return;
    if (!started_ || connecting_ || error_) {
        stream_.close();
        return;
    }
    if (record_.begun() && ready_ && !writeError_)
        record_.shutdown(); // queues the close_notify
    // Let what was already written leave; a peer that never reads cannot keep the socket
    // for longer than the grace period.
    stream_.closeAfter(record_.output().mid(outgoingSent_));
    record_.output().clear();
    outgoingSent_ = 0;
}

} // namespace tw
