#pragma once

#include "core/chandle.h"
#include "core/connection.h"

#include <QAbstractSocket>
#include <QByteArray>

#include <openssl/ssl.h>

namespace tw {

// OpenSSL's side of one TLS 1.2 pre-shared-key connection: the handshake and the records, and
// nothing of the socket. Its owner puts the ciphertext that arrived in input() and sends what
// collects in output().
//
// Both are plain buffers that OpenSSL reads and writes through a BIO of our own, so a record
// costs one SSL_write or one SSL_read and nothing more: no memory BIO to fill and drain, no
// pending-size queries, and SSL_read is called only when a whole record is there, so it never
// fails for want of input.
class TlsRecordLayer {
  public:
    enum class Role { client, server };
    enum class Handshake { done, wantMore, failed };
    enum class Read { more, closed, failed };

    TlsRecordLayer(Role role, QByteArray identity, QByteArray psk);
    ~TlsRecordLayer();

    TlsRecordLayer(const TlsRecordLayer&) = delete;
    TlsRecordLayer& operator=(const TlsRecordLayer&) = delete;

    // Sets OpenSSL up; on failure error() says why.
    bool begin();
    bool begun() const { return ssl_ != nullptr; }

    // Ciphertext from the peer, not yet taken by OpenSSL. Append to it, then call
    // handshake() or decrypt().
    QByteArray& input() { return input_; }
    // Ciphertext for the peer. The owner removes what the socket took.
    QByteArray& output() { return output_; }

    Handshake handshake();
    // After a failed handshake: the client named our identity, got our key, and its Finished
    // did not verify under it. Only that counts as trying a wrong key.
    bool wrongKey() const { return wrongKey_; }

    // Decrypts whole records onto the end of plain while it is shorter than target.
    // more: what input holds is used up (or plain is full); closed: the peer's close_notify.
    Read decrypt(QByteArray& plain, qsizetype target);
    // One record (or more, for a long text) onto the end of output().
    bool encrypt(const char* data, qsizetype size);
    // Queues the close_notify in output().
    void shutdown();

    // The failure just seen, with OpenSSL's reason, and its error queue emptied.
    NetError error(QAbstractSocket::SocketError kind, const char* what);

  private:
    static unsigned int clientKey(SSL* ssl, const char* hint, char* identity,
                                  unsigned int maxIdentity, unsigned char* psk,
                                  unsigned int maxPsk);
    static unsigned int serverKey(SSL* ssl, const char* identity, unsigned char* psk,
                                  unsigned int maxPsk);
    static int bioRead(BIO* bio, char* data, int size);
    static int bioWrite(BIO* bio, const char* data, int size);
    static long bioControl(BIO* bio, int command, long number, void* pointer);
    bool wholeRecordWaiting() const;

    Role role_;
    QByteArray identity_;
    QByteArray psk_;
    CHandle<SSL_CTX, SSL_CTX_free> context_;
    CHandle<SSL, SSL_free> ssl_;
    QByteArray input_;
    qsizetype inputTaken_ = 0; // what OpenSSL has read of input_
    qsizetype recordLeft_ = 0; // of the record OpenSSL is reading, the bytes it has not read
    QByteArray output_;
    bool keyOffered_ = false;
    bool wrongKey_ = false;
};

} // namespace tw
