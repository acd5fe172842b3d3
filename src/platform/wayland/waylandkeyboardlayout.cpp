/*
 * Works out which xkb layout the user types with by asking sway over its IPC socket. The JSON
 * reply gives layouts by their descriptions, such as "German", so the xkb registry file is read to
 * turn these back into layout and variant codes. userLayout drives the steps and returns a default
 * KeyboardLayout when one of them fails. The socket calls block the calling thread, with a limit
 * on each wait.
 */
#include "waylandkeyboardlayout.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QXmlStreamReader>
#include <QtEndian>

#include <map>

namespace tw::WaylandKeyboardLayout {

namespace {

constexpr std::uint32_t getInputs = 100;
// Limits each single wait, so a reply that arrives in pieces can take longer in total.
constexpr int ipcTimeoutMs = 500;
constexpr qsizetype maxReplySize = 4 * 1024 * 1024;
const QByteArray ipcMagic = QByteArrayLiteral("i3-ipc");

// One request and its reply on sway's IPC socket; none when sway does not answer in time.
std::optional<QByteArray> askSway(const QString& socketPath, std::uint32_t type) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(ipcTimeoutMs))
        return std::nullopt;
    // A message is the magic, a payload length and a type, both 32-bit little-endian. This request
    // has no payload, so its length is 0.
    QByteArray request = ipcMagic;
    char word[4];
    qToLittleEndian<std::uint32_t>(0, word);
    request.append(word, 4);
    qToLittleEndian<std::uint32_t>(type, word);
    request.append(word, 4);
    socket.write(request);
    if (!socket.waitForBytesWritten(ipcTimeoutMs))
        return std::nullopt;
    // 6 bytes of magic plus two 4-byte words make 14.
    const qsizetype headerSize = ipcMagic.size() + 8;
    QByteArray reply;
    while (reply.size() < headerSize) {
        if (!socket.waitForReadyRead(ipcTimeoutMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    if (!reply.startsWith(ipcMagic))
        return std::nullopt;
    const auto length = qFromLittleEndian<std::uint32_t>(reply.constData() + ipcMagic.size());
    // Checked before the payload is awaited, so a bogus length cannot make the buffer grow without
    // bound.
    if (length > maxReplySize)
        return std::nullopt;
    // The header loop may already have read part of the payload. With a length of 300, reading
    // goes on until 314 bytes are there.
    while (reply.size() < headerSize + static_cast<qsizetype>(length)) {
        if (!socket.waitForReadyRead(ipcTimeoutMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    return reply.mid(headerSize, length);
}

// The variant is empty for an entry that describes the layout itself.
struct RegistryEntry {
    QByteArray layout;
    QByteArray variant;
};

// Descriptions of every layout and variant in the xkb registry.
std::map<QString, RegistryEntry> readRegistry(const QString& path) {
    std::map<QString, RegistryEntry> entries;
    QFile file(path);
    // An empty map makes every later lookup fail, so fromSwayInputs then gives no layout.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    QXmlStreamReader xml(&file);
    bool inLayout = false;
    bool inVariant = false;
    QByteArray layout;
    QByteArray name;
    while (!xml.atEnd()) {
        xml.readNext();
        const auto element = xml.name();
        if (xml.isStartElement()) {
            if (element == QLatin1String("layout")) {
                inLayout = true;
                layout.clear();
            } else if (element == QLatin1String("variant")) {
                inVariant = true;
                name.clear();
            } else if (!inLayout) {
                // Names and descriptions also occur outside layouts, for example on keyboard
                // models, and must not enter the map.
                continue;
            } else if (element == QLatin1String("name")) {
                // A variant's name leaves layout alone, since its entry needs the code of the
                // layout around it.
                name = xml.readElementText().toUtf8();
                if (!inVariant)
                    layout = name;
            } else if (element == QLatin1String("description") && !layout.isEmpty()) {
                const QString description = xml.readElementText();
                // When a description occurs twice, the first entry in the file stays.
                entries.try_emplace(description,
                                    RegistryEntry{layout, inVariant ? name : QByteArray()});
            }
        } else if (xml.isEndElement()) {
            if (element == QLatin1String("variant"))
                inVariant = false;
            else if (element == QLatin1String("layout"))
                inLayout = false;
        }
    }
    return entries;
}

} // namespace

QString defaultRegistryPath() {
    return QStringLiteral("/usr/share/X11/xkb/rules/evdev.xml");
}

// Takes the first keyboard that passes the filters below; none when the JSON is not an array, no
// keyboard qualifies or a layout name is not in the registry.
std::optional<KeyboardLayout> fromSwayInputs(const QByteArray& json, const QString& registryPath) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray())
        return std::nullopt;
    std::optional<QJsonObject> keyboard;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject input = value.toObject();
        if (input.value(QLatin1String("type")).toString() != QLatin1String("keyboard"))
            continue;
        if (input.value(QLatin1String("xkb_layout_names")).toArray().isEmpty())
            continue;
        // Virtual keyboards (no vendor, no product) carry other programs' keymaps.
        if (input.value(QLatin1String("vendor")).toInt() == 0 &&
            input.value(QLatin1String("product")).toInt() == 0)
            continue;
        keyboard = input;
        break;
    }
    if (!keyboard)
        return std::nullopt;
    const auto registry = readRegistry(registryPath);
    KeyboardLayout result;
    QByteArrayList layouts;
    QByteArrayList variants;
    for (const QJsonValue& value : keyboard->value(QLatin1String("xkb_layout_names")).toArray()) {
        const auto entry = registry.find(value.toString());
        // One unknown name rejects the whole list, because skipping it would shift the later
        // layouts away from sway's active index.
        if (entry == registry.end())
            return std::nullopt;
        layouts << entry->second.layout;
        variants << entry->second.variant;
    }
    result.layout = layouts.join(',');
    result.variant = variants.join(',');
    // Only commas means no layout has a variant: "us,de" gives ",", which is cleared. With
    // ",nodeadkeys" the comma stays, as it ties the variant to the second layout.
    if (result.variant.count(',') == result.variant.size())
        result.variant.clear();
    const int active = keyboard->value(QLatin1String("xkb_active_layout_index")).toInt(0);
    // Index 0, a missing index or one past the list leaves the default group.
    if (active > 0 && active < layouts.size())
        result.group = static_cast<std::uint32_t>(active);
    return result;
}

KeyboardLayout userLayout(const QProcessEnvironment& environment) {
    const QString swaySocket = environment.value(QStringLiteral("SWAYSOCK"));
    if (!swaySocket.isEmpty()) {
        if (auto json = askSway(swaySocket, getInputs)) {
            if (auto layout = fromSwayInputs(*json, defaultRegistryPath()))
                return *layout;
        }
    }
    return {};
}

} // namespace tw::WaylandKeyboardLayout
