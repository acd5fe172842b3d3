/*
 * Derives a session key for two devices that share a pairing code. Each side makes a KeyPair and
 * gives its public half to the other; deriveSessionKey() then mixes the X25519 secret, the code
 * and both device identifiers into one 32-byte key. Unusable peer input comes back as a
 * SessionKeyResult with an error text, whereas generate() and publicKey() stop the program when
 * OpenSSL fails.
 */
#include "pairingcrypto.h"

#include "chandle.h"
#include "transport.h"

#include <QtGlobal>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <string_view>

namespace tw::PairingCrypto {

namespace {

// Both peers must hold the same text; it ends in "|" so the identifiers follow unambiguously.
constexpr std::string_view sessionLabel = "Twinhollow-session-v1|";
// Any edit to the label changes the derived keys, and without the closing "|" it would run into
// the first identifier; the build stops on a wrong length or ending.
static_assert(sessionLabel.size() == 22 && sessionLabel.back() == '|');

using Pkey = CHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = CHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

SessionKeyResult failure(const char* why) {
    return SessionKeyResult{std::nullopt, QString::fromLatin1(why)};
}

} // namespace

void KeyPair::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

KeyPair KeyPair::generate() {
    EVP_PKEY* key = nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1 ||
        !key)
        qFatal("No X25519 key pair could be made.");
    return KeyPair(key);
}

std::optional<KeyPair> KeyPair::fromPrivateKey(const QByteArray& raw) {
    if (raw.size() != keyLength)
        return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(raw),
                                                 static_cast<size_t>(raw.size()));
    if (!key)
        return std::nullopt;
    return KeyPair(key);
}

QByteArray KeyPair::publicKey() const {
    QByteArray out(keyLength, Qt::Uninitialized);
    // Capacity on the way in, bytes written on the way out, so the check below also catches a
    // short key.
    size_t length = static_cast<size_t>(out.size());
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()),
                                    &length) != 1 ||
        length != static_cast<size_t>(keyLength))
        qFatal("An X25519 key has no raw public key.");
    return out;
}

SessionKeyResult deriveSessionKey(const KeyPair& privateKey, const QByteArray& peerPublicKey,
                                  const QString& code, const std::pair<QString, QString>& ids) {
    if (peerPublicKey.size() != keyLength)
        return failure("The peer's public key is not 32 bytes long.");
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey),
                                          static_cast<size_t>(peerPublicKey.size())));
    if (!peer)
        return failure("The peer's public key is not an X25519 key.");

    std::array<unsigned char, 32> secret{};
    size_t secretLength = secret.size();
    PkeyCtx derive(EVP_PKEY_CTX_new(privateKey.key_.get(), nullptr));
    // Derivation fails for low-order peer keys (an all-zero secret), which is what we want.
    if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
        EVP_PKEY_derive_set_peer(derive.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(derive.get(), secret.data(), &secretLength) != 1 ||
        secretLength != secret.size()) {
        // Wiped here too, as a failed derivation may already have written to the buffer.
        OPENSSL_cleanse(secret.data(), secret.size());
        return failure("The X25519 key agreement failed.");
    }

    const QString& a = ids.first;
    const QString& b = ids.second;
    // Compares case-sensitively by UTF-16 code unit, so both sides must hold the identifiers in
    // the same case. For "b" and "B" either side puts "B|b" after the label, since B is 0x42 and b
    // is 0x62.
    const bool inOrder = a.compare(b, Qt::CaseSensitive) <= 0;
    QByteArray info(sessionLabel.data(), static_cast<qsizetype>(sessionLabel.size()));
    info += (inOrder ? a : b).toUtf8();
    info += '|';
    info += (inOrder ? b : a).toUtf8();
    // The code enters as the salt, so two devices with different codes get different keys and no
    // error here.
    QByteArray salt = Transport::pairingPSK(code);

    CHandle<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    CHandle<EVP_KDF_CTX, EVP_KDF_CTX_free> kctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    char digest[] = "SHA256";
    // The entries only point into digest, secret, salt and info, so these must stay alive and
    // unchanged until EVP_KDF_derive has run. A length of 0 for the digest name lets OpenSSL
    // measure the string.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(),
                                          static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(),
                                          static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(sessionKeyLength, Qt::Uninitialized);
    const bool derived =
        kctx && EVP_KDF_derive(kctx.get(), reinterpret_cast<unsigned char*>(key.data()),
                               static_cast<size_t>(key.size()), params) == 1;
    // Wiped only after the derivation, which reads the secret through params, and before the
    // check, so that success and failure both pass this line.
    OPENSSL_cleanse(secret.data(), secret.size());
    if (!derived)
        return failure("HKDF-SHA256 failed.");
    return SessionKeyResult{key, QString()};
}

} // namespace tw::PairingCrypto
