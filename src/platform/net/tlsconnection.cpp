#include "tlsconnection.h"

#include <QAbstractEventDispatcher>
#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tw {

namespace {

// Decrypted bytes held ahead of the reader: enough for a stream of small frames, while a
// peer that floods us is held back by TCP instead of memory.
constexpr qsizetype readAhead = 64 * 1024;
// One read takes a whole TLS record with its header and tag.
constexpr std::size_t readChunk = 16 * 1024 + 512;
// How long a closed connection may still spend flushing what was sent on it.
constexpr int closeGraceMs = 5000;

NetError errnoError(int code) {
    QAbstractSocket::SocketError kind = QAbstractSocket::NetworkError;
    switch (code) {
    case ECONNREFUSED:
        kind = QAbstractSocket::ConnectionRefusedError;
        break;
    case ECONNRESET:
    case EPIPE:
        kind = QAbstractSocket::RemoteHostClosedError;
        break;
    case ETIMEDOUT:
        kind = QAbstractSocket::SocketTimeoutError;
        break;
    case EACCES:
    case EPERM:
        kind = QAbstractSocket::SocketAccessError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        kind = QAbstractSocket::SocketResourceError;
        break;
    default:
        break;
    }
    return NetError{static_cast<int>(kind), QString::fromLocal8Bit(std::strerror(code))};
}

NetError remoteClosed() {
    return NetError{static_cast<int>(QAbstractSocket::RemoteHostClosedError),
                    QStringLiteral("The remote host closed the connection")};
}

// The reason OpenSSL gives for the failure just seen, and its error queue emptied.
NetError tlsError(QAbstractSocket::SocketError kind, const char* what) {
    QString description = QString::fromLatin1(what);
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        description += QStringLiteral(": ") + QString::fromLatin1(text);
    }
    ERR_clear_error();
    return NetError{static_cast<int>(kind), description};
}

void applySocketOptions(int fd) {
    const int on = 1;
    const int idle = 2; // seconds before the first probe; interval and count stay the system's
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

// Moves everything OpenSSL has written into its output buffer to the end of out.
qint64 takeOutput(BIO* bio, QByteArray& out) {
    qint64 taken = 0;
    for (;;) {
        const auto pending = static_cast<qsizetype>(BIO_ctrl_pending(bio));
        if (pending <= 0)
            return taken;
        const qsizetype at = out.size();
        out.resize(at + pending);
        const int n = BIO_read(bio, out.data() + at, static_cast<int>(pending));
        if (n <= 0) {
            out.resize(at);
            return taken;
        }
        out.resize(at + n);
        taken += n;
    }
}

// Lets the last bytes (the close_notify among them) leave after the connection is gone, and
// reads what the peer still sends so that closing is not a reset; gives up after the grace
// period. Deletes itself.
class Closer final : public QObject {
  public:
    static void begin(int fd, QByteArray pending) {
        if (!QAbstractEventDispatcher::instance()) {
            // No event loop any more: what the kernel takes now is all that can still leave.
            if (!pending.isEmpty()) {
                [[maybe_unused]] const ssize_t sent =
                    ::send(fd, pending.constData(), static_cast<std::size_t>(pending.size()),
                           MSG_NOSIGNAL);
            }
            ::close(fd);
            return;
        }
        new Closer(fd, std::move(pending));
    }

  private:
    Closer(int fd, QByteArray pending)
        : fd_(fd), pending_(std::move(pending)), readable_(fd, QSocketNotifier::Read),
          writable_(fd, QSocketNotifier::Write) {
        writable_.setEnabled(false);
        QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { readRest(); });
        QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { flush(); });
        QTimer::singleShot(closeGraceMs, this, [this] { finish(); });
        flush();
    }

    void flush() {
        while (sent_ < pending_.size()) {
            const ssize_t n =
                ::send(fd_, pending_.constData() + sent_,
                       static_cast<std::size_t>(pending_.size() - sent_), MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writable_.setEnabled(true);
                return;
            }
            finish();
            return;
        }
        writable_.setEnabled(false);
        ::shutdown(fd_, SHUT_WR);
    }

    void readRest() {
        char scratch[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n > 0)
                continue;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            finish(); // the peer closed too, or the socket broke
            return;
        }
    }

    void finish() {
        if (fd_ < 0)
            return;
        readable_.setEnabled(false);
        writable_.setEnabled(false);
        ::close(std::exchange(fd_, -1));
        deleteLater();
    }

    int fd_;
    QByteArray pending_;
    qsizetype sent_ = 0;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
};

} // namespace

TlsConnection::TlsConnection(const Endpoint& to, const TransportParameters& parameters)
    : role_(Role::client), endpoint_(to), parameters_(parameters),
      reports_([this] { return deliverReceive(); }) {}

TlsConnection::TlsConnection(qintptr acceptedSocket, const TransportParameters& parameters,
                             ServerHooks hooks)
    : role_(Role::server), parameters_(parameters), onWrongKey_(std::move(hooks.onWrongKey)),
      onSettled_(std::move(hooks.onSettled)), fd_(static_cast<int>(acceptedSocket)),
      reports_([this] { return deliverReceive(); }) {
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
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

qintptr TlsConnection::socketDescriptor() const {
    return fd_;
}

std::optional<QString> TlsConnection::remoteAddress() const {
    if (fd_ < 0)
        return std::nullopt;
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        char name[IF_NAMESIZE] = {};
        if (in6->sin6_scope_id != 0 && ::if_indextoname(in6->sin6_scope_id, name))
            address.setScopeId(QString::fromLocal8Bit(name));
    }
    return address.toString();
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
        if (fd_ < 0) {
            fail(errnoError(EBADF));
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        applySocketOptions(fd_);
        // The handshake starts with the client's first byte, so a bare connect and close
        // can be told apart from a failed handshake.
        watch();
        break;
    }
}

void TlsConnection::connectTo() {
    QHostAddress address;
    if (!address.setAddress(endpoint_.host)) {
        fail(NetError{static_cast<int>(QAbstractSocket::HostNotFoundError),
                      QStringLiteral("Not a numeric address: ") + endpoint_.host});
        return;
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(endpoint_.port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(endpoint_.port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local address means nothing without the interface it was found on.
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id =
                numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        } else if (address.isLinkLocal() && endpoint_.interfaceIndex >= 0) {
            in6->sin6_scope_id = static_cast<uint32_t>(endpoint_.interfaceIndex);
        }
        length = sizeof(sockaddr_in6);
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        fail(errnoError(errno));
        return;
    }
    applySocketOptions(fd_);
    watch();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
        onConnected();
        return;
    }
    if (errno != EINPROGRESS) {
        fail(errnoError(errno));
        return;
    }
    connecting_ = true;
    updateNotifiers();
}

void TlsConnection::watch() {
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    writeNotifier_->setEnabled(false);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(),
                     [this] { onReadable(); });
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(),
                     [this] { onWritable(); });
}

void TlsConnection::onConnected() {
    beginTls();
    if (error_)
        return;
    handshake();
    writeOut();
    updateNotifiers();
}

void TlsConnection::beginTls() {
    context_.reset(SSL_CTX_new(TLS_method()));
    if (context_) {
        SSL_CTX* c = context_.get();
        // Exactly TLS 1.2 and the one PSK suite; no certificates, tickets or renegotiation.
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        if (SSL_CTX_set_cipher_list(c, "PSK-AES128-GCM-SHA256") != 1)
            context_.reset();
    }
    if (context_)
        ssl_.reset(SSL_new(context_.get()));
    if (ssl_) {
        fromPeer_ = BIO_new(BIO_s_mem());
        toPeer_ = BIO_new(BIO_s_mem());
    }
    if (!ssl_ || !fromPeer_ || !toPeer_) {
        BIO_free(fromPeer_);
        BIO_free(toPeer_);
        fromPeer_ = toPeer_ = nullptr;
        ssl_.reset();
        fail(tlsError(QAbstractSocket::SslInternalError, "TLS could not be set up"));
        return;
    }
    SSL_set_bio(ssl_.get(), fromPeer_, toPeer_);
    SSL_set_ex_data(ssl_.get(), 0, this);
    switch (role_) {
    case Role::client:
        SSL_set_psk_client_callback(ssl_.get(), &TlsConnection::clientKey);
        SSL_set_connect_state(ssl_.get());
        break;
    case Role::server:
        SSL_set_psk_server_callback(ssl_.get(), &TlsConnection::serverKey);
        SSL_set_accept_state(ssl_.get());
        break;
    }
}

unsigned int TlsConnection::clientKey(SSL* ssl, const char*, char* identity,
                                      unsigned int maxIdentity, unsigned char* psk,
                                      unsigned int maxPsk) {
    const auto* self = static_cast<const TlsConnection*>(SSL_get_ex_data(ssl, 0));
    const QByteArray& id = self->parameters_.identity;
    const QByteArray& key = self->parameters_.psk;
    if (static_cast<unsigned>(id.size()) + 1 > maxIdentity ||
        static_cast<unsigned>(key.size()) > maxPsk)
        return 0;
    std::memcpy(identity, id.constData(), static_cast<std::size_t>(id.size()));
    identity[id.size()] = '\0';
    std::memcpy(psk, key.constData(), static_cast<std::size_t>(key.size()));
    return static_cast<unsigned>(key.size());
}

unsigned int TlsConnection::serverKey(SSL* ssl, const char* identity, unsigned char* psk,
                                      unsigned int maxPsk) {
    auto* self = static_cast<TlsConnection*>(SSL_get_ex_data(ssl, 0));
    const QByteArray& key = self->parameters_.psk;
    // Only the expected identity gets the key; any other is refused with
    // unknown_psk_identity instead of being let through to a key mismatch.
    if (!identity || QByteArray(identity) != self->parameters_.identity ||
        static_cast<unsigned>(key.size()) > maxPsk)
        return 0;
    std::memcpy(psk, key.constData(), static_cast<std::size_t>(key.size()));
    self->keyOffered_ = true;
    return static_cast<unsigned>(key.size());
}

void TlsConnection::onWritable() {
    if (connecting_) {
        connecting_ = false;
        int problem = 0;
        socklen_t size = sizeof problem;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &size) != 0)
            problem = errno;
        if (problem != 0) {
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
    if (ssl_ && !ready_ && !error_)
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

// One read of the socket into OpenSSL's input; false when the socket failed.
bool TlsConnection::readSocket() {
    char chunk[readChunk];
    ssize_t n = -1;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (!ssl_) {
            beginTls(); // the server's first byte from the client
            if (error_)
                return false;
        }
        BIO_write(fromPeer_, chunk, static_cast<int>(n));
        return true;
    }
    if (n == 0) {
        peerEof_ = true;
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
    // A reset after the handshake ends the stream like a close; before it, it is a failure.
    if (errno == ECONNRESET && ready_) {
        peerEof_ = true;
        writeError_ = errnoError(errno);
        return true;
    }
    fail(errnoError(errno));
    return false;
}

void TlsConnection::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        ready_ = true;
        settle();
        reportState(State::ready, std::nullopt);
        auto waiting = std::move(beforeReady_);
        beforeReady_.clear();
        for (auto& pending : waiting)
            encryptAndWrite(pending.bytes, std::move(pending.completion));
        return;
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ)
        return;
    // With our identity named and our key given, the only thing left to fail on is the
    // client's Finished after its ChangeCipherSpec: the record does not decrypt (the AES-GCM
    // tag) or its verify data is wrong. OpenSSL queues the provider's error first.
    const unsigned long last = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(last);
    const OSSL_HANDSHAKE_STATE at = SSL_get_state(ssl_.get());
    const bool wrongKey = role_ == Role::server && keyOffered_ &&
                          ERR_GET_LIB(last) == ERR_LIB_SSL &&
                          (at == TLS_ST_SR_CHANGE || at == TLS_ST_SR_FINISHED) &&
                          (reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC ||
                           reason == SSL_R_DIGEST_CHECK_FAILED);
    const NetError error =
        tlsError(QAbstractSocket::SslHandshakeFailedError, "The TLS handshake failed");
    writeOut(); // the alert, so the peer learns why
    if (wrongKey && onWrongKey_)
        onWrongKey_();
    fail(error);
}

void TlsConnection::decrypt() {
    const qsizetype target =
        std::max<qsizetype>(static_cast<qsizetype>(wanted_.value_or(0)), readAhead);
    char plain[16 * 1024];
    // Reads that succeed leave the error queue empty; one clearing covers the loop.
    ERR_clear_error();
    while (buffer_.size() < target && !ended_) {
        const int n = SSL_read(ssl_.get(), plain, sizeof plain);
        if (n > 0) {
            buffer_.append(plain, n);
            continue;
        }
        switch (SSL_get_error(ssl_.get(), n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return;
        case SSL_ERROR_ZERO_RETURN: // close_notify: the orderly end of the stream
            peerEof_ = true;
            return;
        default:
            fail(tlsError(QAbstractSocket::SslInternalError, "A TLS record could not be read"));
            return;
        }
    }
}

void TlsConnection::encryptAndWrite(const QByteArray& bytes, SendHandler completion) {
    ERR_clear_error();
    // Memory buffers take the whole record, so a frame is never cut short.
    if (!bytes.isEmpty() &&
        SSL_write(ssl_.get(), bytes.constData(), static_cast<int>(bytes.size())) <= 0) {
        const NetError error =
            tlsError(QAbstractSocket::SslInternalError, "A TLS record could not be written");
        if (completion)
            reports_.post([completion = std::move(completion), error] { completion(error); });
        fail(error);
        return;
    }
    queued_ += takeOutput(toPeer_, outgoing_);
    inFlight_.push_back({queued_, std::move(completion)});
    writeOut();
}

// Hands the socket what it takes now, then reports the sends it has taken whole; false when
// the socket failed.
bool TlsConnection::writeOut() {
    if (fd_ < 0 || connecting_)
        return true;
    if (ssl_)
        queued_ += takeOutput(toPeer_, outgoing_);
    while (outgoingSent_ < outgoing_.size() && !writeError_) {
        const ssize_t n =
            ::send(fd_, outgoing_.constData() + outgoingSent_,
                   static_cast<std::size_t>(outgoing_.size() - outgoingSent_), MSG_NOSIGNAL);
        if (n > 0) {
            outgoingSent_ += n;
            written_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        const NetError error = errnoError(n < 0 ? errno : EPIPE);
        if (!ready_) {
            fail(error);
            return false;
        }
        // The peer is gone: nothing more can be sent, though what it sent may still be read.
        writeError_ = error;
        failSends(error);
        return false;
    }
    if (outgoingSent_ == outgoing_.size()) {
        outgoing_.resize(0);
        outgoingSent_ = 0;
    }
    while (!inFlight_.empty() && inFlight_.front().end <= written_) {
        auto completion = std::move(inFlight_.front().completion);
        inFlight_.pop_front();
        if (completion)
            reports_.post([completion = std::move(completion)] { completion(std::nullopt); });
    }
    return true;
}

void TlsConnection::updateNotifiers() {
    if (!readNotifier_)
        return;
    const bool broken = error_.has_value() || cancelled_;
    const bool full =
        ready_ && buffer_.size() >=
                      std::max<qsizetype>(static_cast<qsizetype>(wanted_.value_or(0)), readAhead);
    readNotifier_->setEnabled(!broken && !connecting_ && !peerEof_ && !full);
    writeNotifier_->setEnabled(!broken &&
                               (connecting_ || (outgoingSent_ < outgoing_.size() && !writeError_)));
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
    settle();
    wanted_.reset();
    receiveHandler_ = nullptr;
    reports_.clear();
    beforeReady_.clear();
    inFlight_.clear();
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
    if (cancelled_ || !wanted_)
        return false;
    const auto length = static_cast<qsizetype>(*wanted_);
    if (buffer_.size() < length && ready_ && !error_ && !ended_) {
        // Records may wait in OpenSSL's input since the buffer last filled up.
        decrypt();
        if (peerEof_ && !error_)
            endStream();
        updateNotifiers();
    }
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
    updateNotifiers();
    auto handler = std::exchange(receiveHandler_, nullptr);
    handler(content, error);
    return true;
}

void TlsConnection::release() {
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ < 0)
        return;
    const int fd = std::exchange(fd_, -1);
    if (!started_ || connecting_ || error_) {
        ::close(fd);
        return;
    }
    if (ssl_ && ready_ && !writeError_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get()); // queues the close_notify
        takeOutput(toPeer_, outgoing_);
    }
    // Let what was already written leave; a peer that never reads cannot keep the socket
    // for longer than the grace period.
    Closer::begin(fd, outgoing_.mid(outgoingSent_));
    outgoing_.clear();
    outgoingSent_ = 0;
}

} // namespace tw
