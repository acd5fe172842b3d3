#include "messagedecoding.h"

#include "fieldreader.h"
#include "jsonview.h"
#include "messagecases.h"
#include "quickparser.h"

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

namespace {

using namespace wire;

DecodeError errorAt(std::string_view caseKey, const char* inner, const Failure& f) {
    QString path = QLatin1String(caseKey.data(), static_cast<qsizetype>(caseKey.size()));
    if (inner)
        path += u'.' + QLatin1String(inner);
    return DecodeError{path + u'.' + QLatin1String(f.field) + QLatin1String(": ") +
                       QLatin1String(f.problem)};
}

template <typename View>
bool readScroll(const typename View::Value& object, ScrollData& s, Failure& failure) {
    FieldReader<View> r(object);
    const bool ok = r.integer("delta1", s.delta1) && r.integer("delta2", s.delta2) &&
                    r.number("fixed1", s.fixed1) && r.number("fixed2", s.fixed2) &&
                    r.integer("point1", s.point1) && r.integer("point2", s.point2) &&
                    r.integer("continuous", s.continuous) &&
                    r.integer("scrollPhase", s.scrollPhase) &&
                    r.integer("momentumPhase", s.momentumPhase) && r.integer("flags", s.flags);
    if (!ok)
        failure = r.failure();
    return ok;
}

// Fills the payload of `m`; false with `failure` set when a field does not decode.
template <typename View>
bool readPayload(Message& m, const typename View::Value& payload, Failure& failure,
                 const char*& inner) {
    FieldReader<View> r(payload);
    const bool ok = std::visit(
        [&](auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, msg::PairRequest> ||
                          std::is_same_v<T, msg::PairAccept>) {
                return r.string("id", v.id) && r.string("name", v.name) &&
                       r.data("publicKey", v.publicKey);
            } else if constexpr (std::is_same_v<T, msg::Hello>) {
                return r.string("name", v.name);
            } else if constexpr (std::is_same_v<T, msg::Activate>) {
                return r.boolean("_0", v.on);
            } else if constexpr (std::is_same_v<T, msg::Key>) {
                return r.integer("code", v.code) && r.boolean("down", v.down) &&
                       r.integer("flags", v.flags) && r.boolean("autorepeat", v.autorepeat);
            } else if constexpr (std::is_same_v<T, msg::Flags>) {
                return r.integer("code", v.code) && r.integer("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::MouseMove>) {
                return r.number("dx", v.dx) && r.number("dy", v.dy);
            } else if constexpr (std::is_same_v<T, msg::MouseButton>) {
                return r.integer("button", v.button) && r.boolean("down", v.down) &&
                       r.integer("clicks", v.clicks) && r.integer("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::Scroll>) {
                const typename View::Value* data = nullptr;
                if (!r.object("_0", data))
                    return false;
                inner = "_0";
                return readScroll<View>(*data, v.data, failure);
            } else if constexpr (std::is_same_v<T, msg::SystemDefined>) {
                return r.integer("subtype", v.subtype) && r.integer("data1", v.data1) &&
                       r.integer("data2", v.data2);
            } else if constexpr (std::is_same_v<T, msg::Extensions>) {
                return r.uint32Map("list", v.list);
            } else if constexpr (std::is_same_v<T, msg::ClipboardOffer>) {
                return r.integer("serial", v.serial) &&
                       r.choice("selection", selectionNames, v.selection) &&
                       r.uint32Map("types", v.types);
            } else if constexpr (std::is_same_v<T, msg::ClipboardFetch>) {
                return r.integer("serial", v.serial);
            } else if constexpr (std::is_same_v<T, msg::ClipboardChunk>) {
                return r.integer("serial", v.serial) && r.string("type", v.type) &&
                       r.integer("offset", v.offset) && r.data("data", v.data);
            } else if constexpr (std::is_same_v<T, msg::ClipboardRefuse>) {
                return r.integer("serial", v.serial) && r.choice("reason", refusalNames, v.reason);
            } else if constexpr (std::is_same_v<T, msg::EdgeSide>) {
                return r.choice("side", sideNames, v.side);
            } else if constexpr (std::is_same_v<T, msg::EdgeEnter> ||
                                 std::is_same_v<T, msg::EdgeReturn>) {
                return r.fraction("fraction", v.fraction);
            } else {
                // No payload: the object's content is not looked at.
                static_assert(std::is_empty_v<T>);
                return true;
            }
        },
        m);
    if (!ok && !inner)
        failure = r.failure();
    return ok;
}

DecodeError wrongKeyCount() {
    return DecodeError{QStringLiteral("Invalid number of keys found, expected one.")};
}

template <typename View>
std::variant<Message, DecodeError> decodeDocument(const typename View::Value& doc) {
    using Value = typename View::Value;
    if (View::kind(doc) != Kind::Object)
        return DecodeError{QStringLiteral("The top level is not a JSON object.")};

    // Count distinct case keys: a repeated name is one member whose last value counts. Our
    // own cases count only where none of the fifteen is present, so that every text holding
    // one of those reads exactly as a peer that knows only them reads it.
    std::size_t found = caseKeys.size();
    const Value* payload = nullptr;
    bool several = false;
    const auto scan = [&](std::size_t first, std::size_t last) {
        View::forEach(doc, [&](std::string_view name, const Value& value) {
            for (std::size_t i = first; i < last; ++i) {
                if (name == caseKeys[i]) {
                    if (payload && found != i)
                        several = true;
                    found = i;
                    payload = &value;
                    return;
                }
            }
        });
    };
    scan(0, baseCaseCount);
    if (!payload)
        scan(baseCaseCount, caseKeys.size());
    if (!payload || several)
        return wrongKeyCount();
    const std::string_view key = caseKeys[found];
    if (View::kind(*payload) != Kind::Object)
        return DecodeError{QLatin1String(key.data(), static_cast<qsizetype>(key.size())) +
                           QLatin1String(": expected an object")};

    Message m = defaultOf(found, std::make_index_sequence<caseKeys.size()>{});
    Failure failure{"", ""};
    const char* inner = nullptr;
    if (!readPayload<View>(m, *payload, failure, inner))
        return errorAt(key, inner, failure);
    return m;
}

} // namespace

namespace MessageDecoding {

std::optional<Message> decodeQuick(const QByteArray& bytes) {
    QuickParser parser(bytes.constData(), bytes.constData() + bytes.size());
    const QuickNode* root = parser.parse();
    if (!root)
        return std::nullopt;
    auto result = decodeDocument<QuickView>(*root);
    // Failures are described by the full reader, so both paths give one answer.
    if (auto* m = std::get_if<Message>(&result))
        return std::move(*m);
    return std::nullopt;
}

std::variant<Message, DecodeError> decodeFull(const QByteArray& bytes) {
    // nlohmann-json stops reading at a NUL byte and would ignore whatever follows it; no JSON
    // text holds one (control characters in strings must be escaped).
    if (bytes.contains('\0'))
        return DecodeError{QStringLiteral("The data is not valid JSON.")};
    try {
        const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (doc.is_discarded())
            return DecodeError{QStringLiteral("The data is not valid JSON.")};
        return decodeDocument<DomView>(doc);
    } catch (const std::exception& e) {
        return DecodeError{QStringLiteral("The data could not be read: ") +
                           QString::fromUtf8(e.what())};
    }
}

} // namespace MessageDecoding

namespace MessageCodec {

std::variant<Message, DecodeError> decode(const QByteArray& bytes) {
    // Per input event: the quick reader takes what peers normally write.
    if (auto m = MessageDecoding::decodeQuick(bytes))
        return std::move(*m);
    return MessageDecoding::decodeFull(bytes);
}

} // namespace MessageCodec

} // namespace tw
