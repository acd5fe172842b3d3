#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>

namespace tw {

// One scroll-wheel event, field for field as it travels.
struct ScrollData {
    std::int64_t delta1 = 0;
    std::int64_t delta2 = 0;
    double fixed1 = 0;
    double fixed2 = 0;
    std::int64_t point1 = 0;
    std::int64_t point2 = 0;
    std::int64_t continuous = 0;
    std::int64_t scrollPhase = 0;
    std::int64_t momentumPhase = 0;
    std::uint64_t flags = 0;
    bool operator==(const ScrollData&) const = default;
};

namespace msg {
struct PairRequest {
    QString id;
    QString name;
    QByteArray publicKey;
    bool operator==(const PairRequest&) const = default;
};
struct PairAccept {
    QString id;
    QString name;
    QByteArray publicKey;
    bool operator==(const PairAccept&) const = default;
};
struct Hello {
    QString name;
    bool operator==(const Hello&) const = default;
};
struct Activate {
    bool on = false;
    bool operator==(const Activate&) const = default;
};
struct RequestRelease {
    bool operator==(const RequestRelease&) const = default;
};
struct RequestControl {
    bool operator==(const RequestControl&) const = default;
};
struct Unpair {
    bool operator==(const Unpair&) const = default;
};
struct Ping {
    bool operator==(const Ping&) const = default;
};
struct Key {
    std::uint16_t code = 0;
    bool down = false;
    std::uint64_t flags = 0;
    bool autorepeat = false;
    bool operator==(const Key&) const = default;
};
struct Flags {
    std::uint16_t code = 0;
    std::uint64_t flags = 0;
    bool operator==(const Flags&) const = default;
};
struct MouseMove {
    double dx = 0;
    double dy = 0;
    bool operator==(const MouseMove&) const = default;
};
struct MouseButton {
    std::int64_t button = 0;
    bool down = false;
    std::int64_t clicks = 0;
    std::uint64_t flags = 0;
    bool operator==(const MouseButton&) const = default;
};
struct Scroll {
    ScrollData data;
    bool operator==(const Scroll&) const = default;
};
struct SystemDefined {
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
    bool operator==(const SystemDefined&) const = default;
};
struct ReleaseAll {
    bool operator==(const ReleaseAll&) const = default;
};

// ---- Beyond the fifteen cases: a peer that knows only those cannot decode these and
// skips them, and none but `Extensions` is ever sent to a peer that did not announce it.

// Sent right after hello: every extension this side speaks, by name, with its version.
struct Extensions {
    std::map<QString, std::uint32_t> list;
    bool operator==(const Extensions&) const = default;
};

// The two X selections that travel.
enum class ClipboardSelection { clipboard, primary };

// The sender's clipboard is on offer: each type it holds, with its size in bytes.
struct ClipboardOffer {
    std::uint32_t serial = 0;
    ClipboardSelection selection = ClipboardSelection::clipboard;
    std::map<QString, std::uint32_t> types;
    bool operator==(const ClipboardOffer&) const = default;
};
// The receiver takes the offer: send it the data.
struct ClipboardFetch {
    std::uint32_t serial = 0;
    bool operator==(const ClipboardFetch&) const = default;
};
// One piece of one type of an offer, at `offset` in that type's bytes.
struct ClipboardChunk {
    std::uint32_t serial = 0;
    QString type;
    std::uint32_t offset = 0;
    QByteArray data;
    bool operator==(const ClipboardChunk&) const = default;
};
enum class ClipboardRefusal { tooLarge, unknownType };
// The receiver will not take the offer; the sender tells its user why.
struct ClipboardRefuse {
    std::uint32_t serial = 0;
    ClipboardRefusal reason = ClipboardRefusal::tooLarge;
    bool operator==(const ClipboardRefuse&) const = default;
};

// Edge switching. Where the other machine stands, seen from the sender.
enum class ScreenSide { left, right, above, below };
// The sender's side changed; the receiver takes the opposite one.
struct EdgeSide {
    ScreenSide side = ScreenSide::right;
    bool operator==(const EdgeSide&) const = default;
};
// Sent right after activate true when the pointer crossed the sender's edge: the receiver's
// pointer enters at this fraction (0 to 1) along its facing edge.
struct EdgeEnter {
    double fraction = 0;
    bool operator==(const EdgeEnter&) const = default;
};
// The driven side's pointer was pushed past its facing edge at this fraction: the driving
// side takes its input back and puts its pointer at the matching point of its own edge.
struct EdgeReturn {
    double fraction = 0;
    bool operator==(const EdgeReturn&) const = default;
};
} // namespace msg

// The whole vocabulary two instances speak. The alternatives keep the order of
// the wire's case table; the JSON key of each is given by caseKey().
using Message =
    std::variant<msg::PairRequest, msg::PairAccept, msg::Hello, msg::Activate, msg::RequestRelease,
                 msg::RequestControl, msg::Unpair, msg::Ping, msg::Key, msg::Flags, msg::MouseMove,
                 msg::MouseButton, msg::Scroll, msg::SystemDefined, msg::ReleaseAll,
                 msg::Extensions, msg::ClipboardOffer, msg::ClipboardFetch, msg::ClipboardChunk,
                 msg::ClipboardRefuse, msg::EdgeSide, msg::EdgeEnter, msg::EdgeReturn>;

// Why a text did not decode.
struct DecodeError {
    QString description;
};

namespace MessageCodec {
// Compact JSON text of one message; none when a double is NaN or infinite.
std::optional<QByteArray> encode(const Message& message);
// The same text appended to out; false, and out unchanged, when a double is NaN or infinite.
bool encodeInto(const Message& message, QByteArray& out);
// A message, or why the bytes are not one.
std::variant<Message, DecodeError> decode(const QByteArray& bytes);
// The JSON key of the message's case ("pairRequest", "key", ...).
const char* caseKey(const Message& message);
// The extension a message belongs to ("clipboard"); none for the fifteen cases and for
// `extensions` itself, which go to every peer.
std::optional<QString> extensionOf(const Message& message);
// Name of the clipboard extension and the version this build speaks.
inline constexpr char clipboardExtension[] = "clipboard";
inline constexpr std::uint32_t clipboardVersion = 1;
// Name of the edge-switching extension and the version this build speaks.
inline constexpr char edgeSwitchExtension[] = "edgeSwitch";
inline constexpr std::uint32_t edgeSwitchVersion = 1;
} // namespace MessageCodec

} // namespace tw
