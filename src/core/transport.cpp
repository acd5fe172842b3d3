/*
 * Builds the pairs of key and identity that TLS-PSK connections are set up with. A session takes
 * its key as given, whereas a pairing key is computed from the code through normalize() and
 * HMAC-SHA256. An OpenSSL failure on that way stops the program, so no caller has to handle a
 * missing key.
 */
#include "transport.h"

#include "chandle.h"
#include "pairingcode.h"

#include <QtGlobal>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string_view>

namespace tw::Transport {

namespace {

// Both peers must hold the same text; the suffix versions the pairing key.
constexpr std::string_view pairingLabel = "Twinhollow-pair-v1";
static_assert(pairingLabel.size() == 18);

QByteArray hmacSha256(const QByteArray& key, std::string_view message) {
    CHandle<EVP_MAC, EVP_MAC_free> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        qFatal("OpenSSL offers no HMAC.");
    CHandle<EVP_MAC_CTX, EVP_MAC_CTX_free> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx)
        qFatal("Out of memory for an HMAC context.");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // EVP_MAC_init refuses a null key pointer even with length 0, and the empty code must
    // still yield a key: point at a dummy byte instead.
    static const unsigned char emptyKey = 0;
    const auto* keyBytes =
        key.isEmpty() ? &emptyKey : reinterpret_cast<const unsigned char*>(key.constData());
    // An HMAC-SHA256 value is 32 bytes; the check on outLength keeps uninitialised bytes from
    // leaving as a key.
    QByteArray out(32, Qt::Uninitialized);
    size_t outLength = 0;
    if (EVP_MAC_init(ctx.get(), keyBytes, static_cast<size_t>(key.size()), params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                      static_cast<size_t>(out.size())) != 1 ||
        outLength != 32)
        qFatal("HMAC-SHA256 failed.");
    return out;
}

} // namespace

TransportParameters parameters(const QByteArray& psk, const QByteArray& identity) {
    return TransportParameters{psk, identity};
}

TransportParameters sessionParameters(const QByteArray& key) {
    return parameters(key, sessionIdentity);
}

TransportParameters pairingParameters(const QString& code) {
    return parameters(pairingPSK(code), pairingIdentity);
}

// The code is the HMAC key and the label the message. Normalising first gives "abc-d23" and
// "ABCD23" the same result; whether the code is valid is not checked. PairingCrypto uses the
// result as its HKDF salt, so a change here alters session keys too.
QByteArray pairingPSK(const QString& code) {
    return hmacSha256(PairingCode::normalize(code).toUtf8(), pairingLabel);
}

} // namespace tw::Transport
