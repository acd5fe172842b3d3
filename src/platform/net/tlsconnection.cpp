#include "tlsconnection.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSslCipher>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tw {

namespace {

// Decrypted bytes held ahead of the reader, in Qt's buffer and in ours: enough for a
// stream of small frames, while a peer that floods us is held back by TCP instead of memory.
constexpr qint64 readAhead = 64 * 1024;
// How long a closed connection may still spend flushing what was sent on it.
constexpr int closeGraceMs = 5000;

NetError errorOf(const QAbstractSocket& socket) {
    return NetError{static_cast<int>(socket.error()), socket.errorString()};
}

NetError remoteClosed() {
    return NetError{static_cast<int>(QAbstractSocket::RemoteHostClosedError),
                    QStringLiteral("The remote host closed the connection")};
}

} // namespace

QSslConfiguration TlsConnection::configuration() {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2); // minimum and maximum alike
    c.setCiphers({QSslCipher(QStringLiteral("PSK-AES128-GCM-SHA256"))});
    // No certificates on either side; without this the client insists on one.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    c.setCaCertificates({});
    c.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    c.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
    c.setSslOption(QSsl::SslOptionDisableCompression, true);
    c.setSslOption(QSsl::SslOptionDisableLegacyRenegotiation, true);
    return c;
}

TlsConnection::TlsConnection(const Endpoint& to, const TransportParameters& parameters)
    : role_(Role::client), endpoint_(to), parameters_(parameters),
      reports_([this] { return deliverReceive(); }) {}

TlsConnection::TlsConnection(qintptr acceptedSocket, const TransportParameters& parameters,
                             std::function<void()> onHandshakeFailure)
    : role_(Role::server), parameters_(parameters),
      onHandshakeFailure_(std::move(onHandshakeFailure)), acceptedSocket_(acceptedSocket),
      reports_([this] { return deliverReceive(); }) {}

TlsConnection::~TlsConnection() {
    releaseSocket();
    if (acceptedSocket_ >= 0)
        ::close(static_cast<int>(acceptedSocket_));
}

qintptr TlsConnection::socketDescriptor() const {
    return socket_ ? socket_->socketDescriptor() : qintptr(-1);
}

void TlsConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void TlsConnection::start() {
    if (started_ || cancelled_)
        return;
    started_ = true;
    socket_ = std::make_unique<QSslSocket>();
    socket_->setSslConfiguration(configuration());
    socket_->setReadBufferSize(readAhead);
    connectSignals();
    reportState(State::preparing, std::nullopt);

    switch (role_) {
    case Role::client: {
        QHostAddress address;
        if (!address.setAddress(endpoint_.host)) {
            fail(NetError{static_cast<int>(QAbstractSocket::HostNotFoundError),
                          QStringLiteral("Not a numeric address: ") + endpoint_.host});
            return;
        }
        // A link-local IPv6 address means nothing without the interface it was found on.
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal() &&
            endpoint_.interfaceIndex >= 0 && address.scopeId().isEmpty())
            address.setScopeId(QString::number(endpoint_.interfaceIndex));
        socket_->connectToHost(address, endpoint_.port);
        break;
    }
    case Role::server: {
        const qintptr descriptor = std::exchange(acceptedSocket_, -1);
        if (!socket_->setSocketDescriptor(descriptor)) {
            ::close(static_cast<int>(descriptor));
            fail(errorOf(*socket_));
            return;
        }
        applySocketOptions();
        // The handshake starts with the client's first byte, so a bare connect and close
        // can be told apart from a failed handshake.
        if (socket_->bytesAvailable() > 0)
            beginServerHandshake();
        break;
    }
    }
}

void TlsConnection::connectSignals() {
    QSslSocket* s = socket_.get();
    QObject::connect(s, &QAbstractSocket::connected, &context_, [this] {
        applySocketOptions();
        handshakeBegun_ = true;
        socket_->startClientEncryption();
    });
    QObject::connect(s, &QSslSocket::preSharedKeyAuthenticationRequired, &context_,
                     [this](QSslPreSharedKeyAuthenticator* a) { onPreSharedKey(a); });
    QObject::connect(s, &QSslSocket::encrypted, &context_, [this] { onEncrypted(); });
    QObject::connect(s, &QIODevice::readyRead, &context_, [this] { onReadyRead(); });
    QObject::connect(s, &QIODevice::bytesWritten, &context_,
                     [this](qint64 bytes) { onBytesWritten(bytes); });
    QObject::connect(s, &QAbstractSocket::errorOccurred, &context_, [this] { onSocketError(); });
    QObject::connect(s, &QAbstractSocket::disconnected, &context_, [this] { onDisconnected(); });
}

void TlsConnection::applySocketOptions() {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const int fd = static_cast<int>(socket_->socketDescriptor());
    const int idle = 2; // seconds before the first probe; interval and count stay the system's
    if (fd >= 0)
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

void TlsConnection::beginServerHandshake() {
    if (handshakeBegun_)
        return;
    handshakeBegun_ = true;
    socket_->startServerEncryption();
}

void TlsConnection::onPreSharedKey(QSslPreSharedKeyAuthenticator* authenticator) {
    switch (role_) {
    case Role::client:
        authenticator->setIdentity(parameters_.identity);
        authenticator->setPreSharedKey(parameters_.psk);
        break;
    case Role::server:
        // Only the expected identity gets the key; any other is refused with
        // unknown_psk_identity instead of being let through to a key mismatch.
        if (authenticator->identity() == parameters_.identity)
            authenticator->setPreSharedKey(parameters_.psk);
        break;
    }
}

void TlsConnection::onEncrypted() {
    if (cancelled_ || error_ || ready_)
        return;
    ready_ = true;
    reportState(State::ready, std::nullopt);
    auto waiting = std::move(beforeReady_);
    beforeReady_.clear();
    for (auto& pending : waiting)
        write(pending.bytes, std::move(pending.completion));
}

void TlsConnection::onReadyRead() {
    if (role_ == Role::server && !handshakeBegun_) {
        beginServerHandshake();
        return;
    }
    if (ready_ && wanted_)
        reports_.schedule();
}

void TlsConnection::onBytesWritten(qint64 bytes) {
    while (bytes > 0 && !inFlight_.empty()) {
        auto& front = inFlight_.front();
        const qint64 taken = std::min(bytes, front.remaining);
        front.remaining -= taken;
        bytes -= taken;
        if (front.remaining > 0)
            break;
        auto completion = std::move(front.completion);
        inFlight_.pop_front();
        if (completion)
            reports_.post([completion = std::move(completion)] { completion(std::nullopt); });
    }
}

void TlsConnection::onSocketError() {
    if (!socket_)
        return;
    if (ready_ && socket_->error() == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    fail(errorOf(*socket_));
}

void TlsConnection::onDisconnected() {
    if (!ready_) {
        fail(remoteClosed());
        return;
    }
    // The end of the stream, not a failure: what arrived before it is still delivered.
    // Sends can no longer get through, though.
    drain();
    ended_ = true;
    if (!writeError_)
        writeError_ = socket_ && socket_->error() != QAbstractSocket::UnknownSocketError
                          ? errorOf(*socket_)
                          : remoteClosed();
    failSends(*writeError_);
    reports_.schedule();
}

void TlsConnection::fail(const NetError& error) {
    if (cancelled_ || error_)
        return;
    drain();
    error_ = error;
    if (role_ == Role::server && !ready_ && handshakeBegun_ && onHandshakeFailure_)
        onHandshakeFailure_();
    reportState(State::failed, error);
    failSends(error);
    reports_.schedule();
}

void TlsConnection::failSends(const NetError& error) {
    auto waiting = std::move(beforeReady_);
    beforeReady_.clear();
    for (auto& pending : waiting) {
        if (pending.completion)
            reports_.post(
                [completion = std::move(pending.completion), error] { completion(error); });
    }
    auto flying = std::move(inFlight_);
    inFlight_.clear();
    for (auto& sent : flying) {
        if (sent.completion)
            reports_.post([completion = std::move(sent.completion), error] { completion(error); });
    }
}

void TlsConnection::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    wanted_.reset();
    receiveHandler_ = nullptr;
    reports_.clear();
    beforeReady_.clear();
    inFlight_.clear();
    releaseSocket();
    if (acceptedSocket_ >= 0)
        ::close(static_cast<int>(std::exchange(acceptedSocket_, -1)));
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
    Q_ASSERT(!wanted_);
    wanted_ = length;
    receiveHandler_ = std::move(completion);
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
        beforeReady_.push_back({bytes, std::move(completion)});
        return;
    }
    write(bytes, std::move(completion));
}

void TlsConnection::write(const QByteArray& bytes, SendHandler completion) {
    // QSslSocket takes the whole buffer or nothing, so a frame is never cut short.
    const qint64 written = socket_->write(bytes);
    if (written != bytes.size()) {
        const NetError error = errorOf(*socket_);
        if (completion)
            reports_.post([completion = std::move(completion), error] { completion(error); });
        return;
    }
    inFlight_.push_back({written, std::move(completion)});
    // Encrypt and hand it to the kernel now rather than a turn or two of the event loop later:
    // input events are latency-bound. Signals this raises only record state.
    socket_->flush();
}

void TlsConnection::fill() {
    if (!socket_ || !ready_)
        return;
    const qint64 target = std::max<qint64>(static_cast<qint64>(wanted_.value_or(0)), readAhead);
    while (buffer_.size() < target) {
        const qint64 available = socket_->bytesAvailable();
        if (available <= 0)
            break;
        const QByteArray chunk = socket_->read(std::min(available, target - buffer_.size()));
        if (chunk.isEmpty())
            break;
        buffer_.append(chunk);
    }
}

void TlsConnection::drain() {
    if (!socket_ || !ready_)
        return;
    while (socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->readAll();
        if (chunk.isEmpty())
            break;
        buffer_.append(chunk);
    }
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
    if (cancelled_ || !wanted_)
        return false;
    fill();
    const auto length = static_cast<qsizetype>(*wanted_);
    QByteArray content;
    std::optional<NetError> error;
    if (buffer_.size() >= length) {
        content = buffer_.left(length);
        buffer_.remove(0, length);
    } else if (error_) {
        error = error_;
        content = std::exchange(buffer_, {});
    } else if (ended_) {
        content = std::exchange(buffer_, {});
    } else {
        return false;
    }
    wanted_.reset();
    auto handler = std::exchange(receiveHandler_, nullptr);
    handler(content, error);
    return true;
}

void TlsConnection::releaseSocket() {
    if (!socket_)
        return;
    QSslSocket* socket = socket_.release();
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    // Let what was already written leave (and the close_notify with it); a peer that never
    // reads cannot keep the socket for longer than the grace period.
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(closeGraceMs, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

} // namespace tw
