#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

struct evp_pkey_st;

namespace tw::PairingCrypto {

inline constexpr qsizetype keyLength = 32;
inline constexpr qsizetype sessionKeyLength = 32;

struct SessionKeyResult {
    std::optional<QByteArray> key; // 32 bytes on success
    QString error;                 // why not, on failure
};

// An ephemeral X25519 key pair, made for one pairing attempt.
class KeyPair {
  public:
    // Stops the program if no key can be made (the random source failed).
    static KeyPair generate();
    // From a raw 32-byte private key; none for any other length.
    static std::optional<KeyPair> fromPrivateKey(const QByteArray& raw);

    // The raw 32-byte public key, as sent in pairRequest and pairAccept.
    QByteArray publicKey() const;

  private:
    friend SessionKeyResult deriveSessionKey(const KeyPair&, const QByteArray&, const QString&,
                                             const std::pair<QString, QString>&);
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit KeyPair(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

// HKDF-SHA256 over the X25519 secret, salted with the pairing key of the code; the info binds
// both device identifiers, sorted so either side gets the same key whatever the order of ids.
SessionKeyResult deriveSessionKey(const KeyPair& privateKey, const QByteArray& peerPublicKey,
                                  const QString& code, const std::pair<QString, QString>& ids);

} // namespace tw::PairingCrypto
