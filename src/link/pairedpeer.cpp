#include "pairedpeer.h"

#include "keychain.h"

#include "core/peername.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tw {

namespace {

QString stringMember(const nlohmann::json& object, const char* name, bool* ok) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        *ok = false;
        return {};
    }
    const std::string& text = it->get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Padded standard Base64 only, one text per key: the same rules as the messages.
std::optional<QByteArray> strictBase64(const QString& text) {
    const QByteArray ascii = text.toLatin1();
    if (ascii.size() % 4 != 0 || QString::fromLatin1(ascii) != text)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Stray bits below the last byte would let two texts name one key.
    if (!decoded || decoded.decoded.toBase64() != ascii)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QByteArray PairedPeer::toJson() const {
    const QByteArray idUtf8 = id.toUtf8();
    const QByteArray nameUtf8 = name.toUtf8();
    const QByteArray keyBase64 = key.toBase64();
    nlohmann::json object = nlohmann::json::object();
    object["id"] = std::string(idUtf8.constData(), static_cast<std::size_t>(idUtf8.size()));
    object["name"] = std::string(nameUtf8.constData(), static_cast<std::size_t>(nameUtf8.size()));
    object["key"] = std::string(keyBase64.constData(), static_cast<std::size_t>(keyBase64.size()));
    const std::string text = object.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<PairedPeer> PairedPeer::fromJson(const QByteArray& json) {
    const nlohmann::json object =
        nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    bool ok = true;
    PairedPeer peer;
    peer.id = stringMember(object, "id", &ok);
    peer.name = stringMember(object, "name", &ok);
    const QString keyText = stringMember(object, "key", &ok);
    if (!ok)
        return std::nullopt;
    const auto key = strictBase64(keyText);
    // A key of another length can never complete a handshake; treating it as a peer would
    // leave the link failing forever instead of offering to pair again.
    if (!key || key->size() != static_cast<qsizetype>(keyLength))
        return std::nullopt;
    peer.key = *key;
    return peer;
}

void PairedPeer::load(Keychain& keychain,
                      std::function<void(const std::optional<PairedPeer>&)> done) {
    keychain.get(account, [done = std::move(done)](const std::optional<QString>& text) {
        std::optional<PairedPeer> peer = text ? fromJson(text->toUtf8()) : std::nullopt;
        // A record written before names from the network were cut could hold anything.
        if (peer)
            peer->name = PeerName::sanitized(peer->name);
        done(peer);
    });
}

void PairedPeer::save(Keychain& keychain, const std::optional<PairedPeer>& peer,
                      std::function<void(const std::optional<QString>& error)> done) {
    if (!peer) {
        keychain.remove(account);
        if (done)
            done(std::nullopt);
        return;
    }
    keychain.set(QString::fromUtf8(peer->toJson()), account,
                 [done = std::move(done)](const std::optional<QString>& error) {
                     if (done)
                         done(error);
                 });
}

} // namespace tw
