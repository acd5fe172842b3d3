#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tw {

class Keychain;

// The one Mac this one is paired with, and the session key pairing produced.
struct PairedPeer {
    static constexpr std::size_t keyLength = 32;
    static inline const QString account = QStringLiteral("paired-peer");

    QString id;
    QString name;
    QByteArray key;

    bool operator==(const PairedPeer&) const = default;

    // Compact JSON: {"id":…,"name":…,"key":<standard Base64>}.
    QByteArray toJson() const;
    // None unless the text is an object with string members "id", "name" and "key",
    // the key being padded standard Base64 of exactly 32 bytes. Other members are ignored.
    static std::optional<PairedPeer> fromJson(const QByteArray& json);

    // The stored peer, or none when nothing is stored or the stored text is not a valid
    // peer; answered through the handler as the keychain answers (Keychain::get).
    static void load(Keychain& keychain,
                     std::function<void(const std::optional<PairedPeer>&)> done);
    // Stores the peer, or removes the stored one for none. The handler gets the reason when
    // the keychain refused the write, none otherwise.
    static void save(Keychain& keychain, const std::optional<PairedPeer>& peer,
                     std::function<void(const std::optional<QString>& error)> done = {});
};

} // namespace tw
