#include "tlsrecordlayer.h"

#include "dropfront.h"

#include <openssl/err.h>

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tw {

namespace {

// A record's header: content type, version, body length.
constexpr qsizetype recordHeader = 5;
// The most plaintext one record carries.
constexpr qsizetype recordPlaintext = 16 * 1024;

// Our BIO: reads from the layer's input buffer and appends to its output buffer. One method
// table for the process, made on first use; it holds no state of its own.
BIO_METHOD* bioMethod(int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int),
                      long (*control)(BIO*, int, long, void*)) {
    static const CHandle<BIO_METHOD, BIO_meth_free> method = [&] {
        CHandle<BIO_METHOD, BIO_meth_free> m(
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "twinhollow-buffers"));
        if (m &&
            (BIO_meth_set_read(m.get(), read) != 1 || BIO_meth_set_write(m.get(), write) != 1 ||
             BIO_meth_set_ctrl(m.get(), control) != 1))
            m.reset();
        return m;
    }();
    return method.get();
}

// OpenSSL's queue may still hold an error left by other code on this thread; it would make
// the next SSL_get_error report a failure that did not happen.
void dropStaleErrors() {
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

} // namespace

TlsRecordLayer::TlsRecordLayer(Role role, QByteArray identity, QByteArray psk)
    : role_(role), identity_(std::move(identity)), psk_(std::move(psk)) {}

TlsRecordLayer::~TlsRecordLayer() = default;

bool TlsRecordLayer::begin() {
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
    BIO_METHOD* method = bioMethod(&bioRead, &bioWrite, &bioControl);
    BIO* bio = ssl_ && method ? BIO_new(method) : nullptr;
    if (!bio) {
        ssl_.reset();
        return false;
    }
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio); // one reference, owned by ssl_ from here on
    SSL_set_ex_data(ssl_.get(), 0, this);
    switch (role_) {
    case Role::client:
        SSL_set_psk_client_callback(ssl_.get(), &TlsRecordLayer::clientKey);
        SSL_set_connect_state(ssl_.get());
        break;
    case Role::server:
        SSL_set_psk_server_callback(ssl_.get(), &TlsRecordLayer::serverKey);
        SSL_set_accept_state(ssl_.get());
        break;
    }
    return true;
}

unsigned int TlsRecordLayer::clientKey(SSL* ssl, const char*, char* identity,
                                       unsigned int maxIdentity, unsigned char* psk,
                                       unsigned int maxPsk) {
    const auto* self = static_cast<const TlsRecordLayer*>(SSL_get_ex_data(ssl, 0));
    const QByteArray& id = self->identity_;
    const QByteArray& key = self->psk_;
    if (static_cast<unsigned>(id.size()) + 1 > maxIdentity ||
        static_cast<unsigned>(key.size()) > maxPsk)
        return 0;
    std::memcpy(identity, id.constData(), static_cast<std::size_t>(id.size()));
    identity[id.size()] = '\0';
    std::memcpy(psk, key.constData(), static_cast<std::size_t>(key.size()));
    return static_cast<unsigned>(key.size());
}

unsigned int TlsRecordLayer::serverKey(SSL* ssl, const char* identity, unsigned char* psk,
                                       unsigned int maxPsk) {
    auto* self = static_cast<TlsRecordLayer*>(SSL_get_ex_data(ssl, 0));
    const QByteArray& key = self->psk_;
    // Only the expected identity gets the key; any other is refused with
    // unknown_psk_identity instead of being let through to a key mismatch.
    if (!identity || QByteArray(identity) != self->identity_ ||
        static_cast<unsigned>(key.size()) > maxPsk)
        return 0;
    std::memcpy(psk, key.constData(), static_cast<std::size_t>(key.size()));
    self->keyOffered_ = true;
    return static_cast<unsigned>(key.size());
}

// OpenSSL reads a record's header, then its body. It is handed only whole records, so what it
// holds is always a record boundary: a record cut short waits in input_, where
// wholeRecordWaiting() can see it.
int TlsRecordLayer::bioRead(BIO* bio, char* data, int size) {
    auto* self = static_cast<TlsRecordLayer*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (self->recordLeft_ == 0) {
        if (!self->wholeRecordWaiting()) {
            BIO_set_retry_read(bio);
            return -1;
        }
        const auto* header =
            reinterpret_cast<const uchar*>(self->input_.constData() + self->inputTaken_);
        self->recordLeft_ = recordHeader + qFromBigEndian<quint16>(header + 3);
    }
    const qsizetype n = std::min<qsizetype>(size, self->recordLeft_);
    std::memcpy(data, self->input_.constData() + self->inputTaken_, static_cast<std::size_t>(n));
    self->inputTaken_ += n;
    self->recordLeft_ -= n;
    if (self->inputTaken_ == self->input_.size()) {
        self->input_.resize(0);
        self->inputTaken_ = 0;
    }
    return static_cast<int>(n);
}

int TlsRecordLayer::bioWrite(BIO* bio, const char* data, int size) {
    auto* self = static_cast<TlsRecordLayer*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    self->output_.append(data, size);
    return size;
}

long TlsRecordLayer::bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // what was written is in output_ already
    case BIO_CTRL_PENDING: {
        const auto* self = static_cast<const TlsRecordLayer*>(BIO_get_data(bio));
        return static_cast<long>(self->input_.size() - self->inputTaken_);
    }
    default:
        return 0;
    }
}

bool TlsRecordLayer::wholeRecordWaiting() const {
    if (recordLeft_ > 0)
        return true;
    const qsizetype waiting = input_.size() - inputTaken_;
    if (waiting < recordHeader)
        return false;
    const auto* header = reinterpret_cast<const uchar*>(input_.constData() + inputTaken_);
    return waiting >= recordHeader + qFromBigEndian<quint16>(header + 3);
}

TlsRecordLayer::Handshake TlsRecordLayer::handshake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        // Room for a whole record each way, so that steady traffic never grows them; only now,
        // so that connections still in their handshake cost a stranger nothing.
        input_.reserve(recordHeader + recordPlaintext + 512);
        output_.reserve(recordHeader + recordPlaintext + 512);
        return Handshake::done;
    }
    if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_WANT_READ)
        return Handshake::wantMore;
    // With our identity named and our key given, the only thing left to fail on is the
    // client's Finished after its ChangeCipherSpec: the record does not decrypt (the AES-GCM
    // tag) or its verify data is wrong. OpenSSL queues the provider's error first.
    const unsigned long last = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(last);
    const OSSL_HANDSHAKE_STATE at = SSL_get_state(ssl_.get());
    wrongKey_ = role_ == Role::server && keyOffered_ && ERR_GET_LIB(last) == ERR_LIB_SSL &&
                (at == TLS_ST_SR_CHANGE || at == TLS_ST_SR_FINISHED) &&
                (reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC ||
                 reason == SSL_R_DIGEST_CHECK_FAILED);
    return Handshake::failed;
}

TlsRecordLayer::Read TlsRecordLayer::decrypt(QByteArray& plain, qsizetype target) {
    dropStaleErrors();
    Read outcome = Read::more;
    // A whole record's plaintext fits each read, so OpenSSL keeps none back and the next
    // record's presence is ours to see.
    while (outcome == Read::more && plain.size() < target && wholeRecordWaiting()) {
        const qsizetype at = plain.size();
        plain.resize(at + recordPlaintext);
        const int n = SSL_read(ssl_.get(), plain.data() + at, static_cast<int>(recordPlaintext));
        plain.resize(at + std::max(n, 0));
        if (n > 0)
            continue;
        switch (SSL_get_error(ssl_.get(), n)) {
        case SSL_ERROR_WANT_READ: // a record with nothing for us, and no whole one after it
        case SSL_ERROR_WANT_WRITE:
            return Read::more;
        case SSL_ERROR_ZERO_RETURN: // close_notify: the orderly end of the stream
            outcome = Read::closed;
            break;
        default:
            outcome = Read::failed;
            break;
        }
    }
    if (inputTaken_ > 0 && recordLeft_ == 0) {
        // A record cut short stays; move it to the front so the buffer never creeps.
        dropFront(input_, inputTaken_);
        inputTaken_ = 0;
    }
    return outcome;
}

bool TlsRecordLayer::encrypt(const char* data, qsizetype size) {
    // Our BIO takes every record whole, so a write never stops half-way for want of room.
    return size == 0 || SSL_write(ssl_.get(), data, static_cast<int>(size)) > 0;
}

void TlsRecordLayer::shutdown() {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
}

NetError TlsRecordLayer::error(QAbstractSocket::SocketError kind, const char* what) {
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

} // namespace tw
