#include "message.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

namespace {

using json = nlohmann::json;

// In the order of the Message alternatives.
constexpr std::array<std::string_view, 15> caseKeys = {
    "pairRequest", "pairAccept", "hello", "activate", "requestRelease", "requestControl", "unpair", "ping",
    "key", "flags", "mouseMove", "mouseButton", "scroll", "systemDefined", "releaseAll",
};
static_assert(std::variant_size_v<Message> == caseKeys.size());

template <std::size_t... I>
Message defaultOf(std::size_t index, std::index_sequence<I...>)
{
    Message m;
    static_cast<void>(((index == I ? (m.template emplace<I>(), true) : false) || ...));
    return m;
}

// ---- Base64, strict: standard alphabet, padding required, no stray bits ----

constexpr std::array<signed char, 256> base64Table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

bool decodeBase64(const std::string& text, QByteArray& out)
{
    const std::size_t n = text.size();
    if (n % 4 != 0)
        return false;
    std::size_t padding = 0;
    if (n > 0 && text[n - 1] == '=')
        padding = (text[n - 2] == '=') ? 2 : 1;
    out.resize(static_cast<qsizetype>(n / 4 * 3 - padding));
    char* dst = out.data();
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t fullQuads = padding ? n / 4 - 1 : n / 4;
    for (std::size_t q = 0; q < fullQuads; ++q, src += 4) {
        const int a = base64Table[src[0]], b = base64Table[src[1]], c = base64Table[src[2]], d = base64Table[src[3]];
        if ((a | b | c | d) < 0)
            return false;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        *dst++ = static_cast<char>(v >> 16);
        *dst++ = static_cast<char>(v >> 8);
        *dst++ = static_cast<char>(v);
    }
    if (padding) {
        const int a = base64Table[src[0]], b = base64Table[src[1]];
        const int c = padding == 1 ? base64Table[src[2]] : 0;
        if ((a | b | c) < 0)
            return false;
        const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6);
        // Bits below the last whole byte must be zero, so every byte string has one text.
        if ((padding == 2 ? (v & 0xFFFFu) : (v & 0xFFu)) != 0)
            return false;
        *dst++ = static_cast<char>(v >> 16);
        if (padding == 1)
            *dst++ = static_cast<char>(v >> 8);
    }
    return true;
}

// ---- Decoding ----

struct Failure {
    const char* field;
    const char* problem;
};

class Reader {
public:
    explicit Reader(const json& object) : object_(object) {}

    bool boolean(const char* name, bool& out)
    {
        const json* v = member(name);
        if (!v)
            return false;
        if (!v->is_boolean())
            return fail(name, "expected a Bool");
        out = v->get<bool>();
        return true;
    }

    template <typename T>
    bool integer(const char* name, T& out)
    {
        static_assert(std::is_integral_v<T>);
        const json* v = member(name);
        if (!v)
            return false;
        // nlohmann keeps "1.0" and "1e3" as floating point: those have a fraction or exponent
        // and are no integer text, so they fail like any other non-integer.
        switch (v->type()) {
        case json::value_t::number_unsigned: {
            const auto u = v->get_ref<const json::number_unsigned_t&>();
            if (!std::in_range<T>(u))
                return fail(name, "integer out of range");
            out = static_cast<T>(u);
            return true;
        }
        case json::value_t::number_integer: {
            const auto i = v->get_ref<const json::number_integer_t&>();
            if (!std::in_range<T>(i))
                return fail(name, "integer out of range");
            out = static_cast<T>(i);
            return true;
        }
        case json::value_t::number_float:
            return fail(name, "expected an integer, found a number with a fraction or exponent");
        case json::value_t::null:
        case json::value_t::object:
        case json::value_t::array:
        case json::value_t::string:
        case json::value_t::boolean:
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
        }
        return fail(name, "expected an integer");
    }

    bool number(const char* name, double& out)
    {
        const json* v = member(name);
        if (!v)
            return false;
        if (!v->is_number())
            return fail(name, "expected a number");
        out = v->get<double>();
        return true;
    }

    bool string(const char* name, QString& out)
    {
        const json* v = member(name);
        if (!v)
            return false;
        if (!v->is_string())
            return fail(name, "expected a String");
        // The parser has already refused invalid UTF-8 and lone surrogates.
        const auto& s = v->get_ref<const std::string&>();
        out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        return true;
    }

    bool data(const char* name, QByteArray& out)
    {
        const json* v = member(name);
        if (!v)
            return false;
        if (!v->is_string())
            return fail(name, "expected a Base64 String");
        if (!decodeBase64(v->get_ref<const std::string&>(), out))
            return fail(name, "not valid Base64");
        return true;
    }

    bool object(const char* name, const json*& out)
    {
        const json* v = member(name);
        if (!v)
            return false;
        if (!v->is_object())
            return fail(name, "expected an object");
        out = v;
        return true;
    }

    const Failure& failure() const { return failure_; }

private:
    const json* member(const char* name)
    {
        const auto it = object_.find(std::string_view(name));
        if (it == object_.end()) {
            fail(name, "missing");
            return nullptr;
        }
        return &*it;
    }

    bool fail(const char* field, const char* problem)
    {
        failure_ = Failure{field, problem};
        return false;
    }

    const json& object_;
    Failure failure_{"", ""};
};

DecodeError errorAt(const char* caseKey, const char* inner, const Failure& f)
{
    QString path = QLatin1String(caseKey);
    if (inner)
        path += u'.' + QLatin1String(inner);
    return DecodeError{path + u'.' + QLatin1String(f.field) + QLatin1String(": ") + QLatin1String(f.problem)};
}

bool readScroll(const json& object, ScrollData& s, Failure& failure)
{
    Reader r(object);
    const bool ok = r.integer("delta1", s.delta1) && r.integer("delta2", s.delta2) && r.number("fixed1", s.fixed1)
        && r.number("fixed2", s.fixed2) && r.integer("point1", s.point1) && r.integer("point2", s.point2)
        && r.integer("continuous", s.continuous) && r.integer("scrollPhase", s.scrollPhase)
        && r.integer("momentumPhase", s.momentumPhase) && r.integer("flags", s.flags);
    if (!ok)
        failure = r.failure();
    return ok;
}

// Fills the payload of `m`; false with `failure` set when a field does not decode.
bool readPayload(Message& m, const json& payload, Failure& failure, const char*& inner)
{
    Reader r(payload);
    const bool ok = std::visit(
        [&](auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, msg::PairRequest> || std::is_same_v<T, msg::PairAccept>) {
                return r.string("id", v.id) && r.string("name", v.name) && r.data("publicKey", v.publicKey);
            } else if constexpr (std::is_same_v<T, msg::Hello>) {
                return r.string("name", v.name);
            } else if constexpr (std::is_same_v<T, msg::Activate>) {
                return r.boolean("_0", v.on);
            } else if constexpr (std::is_same_v<T, msg::Key>) {
                return r.integer("code", v.code) && r.boolean("down", v.down) && r.integer("flags", v.flags)
                    && r.boolean("autorepeat", v.autorepeat);
            } else if constexpr (std::is_same_v<T, msg::Flags>) {
                return r.integer("code", v.code) && r.integer("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::MouseMove>) {
                return r.number("dx", v.dx) && r.number("dy", v.dy);
            } else if constexpr (std::is_same_v<T, msg::MouseButton>) {
                return r.integer("button", v.button) && r.boolean("down", v.down) && r.integer("clicks", v.clicks)
                    && r.integer("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::Scroll>) {
                const json* data = nullptr;
                if (!r.object("_0", data))
                    return false;
                inner = "_0";
                return readScroll(*data, v.data, failure);
            } else if constexpr (std::is_same_v<T, msg::SystemDefined>) {
                return r.integer("subtype", v.subtype) && r.integer("data1", v.data1) && r.integer("data2", v.data2);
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

std::variant<Message, DecodeError> decodeDocument(const json& doc)
{
    if (!doc.is_object())
        return DecodeError{QStringLiteral("The top level is not a JSON object.")};

    std::size_t found = caseKeys.size();
    const json* payload = nullptr;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& name = it.key();
        for (std::size_t i = 0; i < caseKeys.size(); ++i) {
            if (name == caseKeys[i]) {
                if (payload)
                    return DecodeError{QStringLiteral("Invalid number of keys found, expected one.")};
                found = i;
                payload = &it.value();
                break;
            }
        }
    }
    if (!payload)
        return DecodeError{QStringLiteral("Invalid number of keys found, expected one.")};
    const char* key = caseKeys[found].data();
    if (!payload->is_object())
        return DecodeError{QLatin1String(key) + QLatin1String(": expected an object")};

    Message m = defaultOf(found, std::make_index_sequence<caseKeys.size()>{});
    Failure failure{"", ""};
    const char* inner = nullptr;
    if (!readPayload(m, *payload, failure, inner))
        return errorAt(key, inner, failure);
    return m;
}

// ---- Encoding ----

json bytesToJson(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    return json(std::string(b64.constData(), static_cast<std::size_t>(b64.size())));
}

json stringToJson(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return json(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

json scrollToJson(const ScrollData& s)
{
    return json{{"delta1", s.delta1}, {"delta2", s.delta2}, {"fixed1", s.fixed1},
                {"fixed2", s.fixed2}, {"point1", s.point1}, {"point2", s.point2},
                {"continuous", s.continuous}, {"scrollPhase", s.scrollPhase},
                {"momentumPhase", s.momentumPhase}, {"flags", s.flags}};
}

json payloadOf(const Message& message)
{
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, msg::PairRequest> || std::is_same_v<T, msg::PairAccept>) {
                return json{{"id", stringToJson(v.id)}, {"name", stringToJson(v.name)},
                            {"publicKey", bytesToJson(v.publicKey)}};
            } else if constexpr (std::is_same_v<T, msg::Hello>) {
                return json{{"name", stringToJson(v.name)}};
            } else if constexpr (std::is_same_v<T, msg::Activate>) {
                return json{{"_0", v.on}};
            } else if constexpr (std::is_same_v<T, msg::Key>) {
                return json{{"code", v.code}, {"down", v.down}, {"flags", v.flags}, {"autorepeat", v.autorepeat}};
            } else if constexpr (std::is_same_v<T, msg::Flags>) {
                return json{{"code", v.code}, {"flags", v.flags}};
            } else if constexpr (std::is_same_v<T, msg::MouseMove>) {
                return json{{"dx", v.dx}, {"dy", v.dy}};
            } else if constexpr (std::is_same_v<T, msg::MouseButton>) {
                return json{{"button", v.button}, {"down", v.down}, {"clicks", v.clicks}, {"flags", v.flags}};
            } else if constexpr (std::is_same_v<T, msg::Scroll>) {
                return json{{"_0", scrollToJson(v.data)}};
            } else if constexpr (std::is_same_v<T, msg::SystemDefined>) {
                return json{{"subtype", v.subtype}, {"data1", v.data1}, {"data2", v.data2}};
            } else {
                static_assert(std::is_empty_v<T>);
                return json::object();
            }
        },
        message);
}

bool isFinite(const Message& message)
{
    if (const auto* m = std::get_if<msg::MouseMove>(&message))
        return std::isfinite(m->dx) && std::isfinite(m->dy);
    if (const auto* s = std::get_if<msg::Scroll>(&message))
        return std::isfinite(s->data.fixed1) && std::isfinite(s->data.fixed2);
    return true;
}

} // namespace

namespace MessageCodec {

const char* caseKey(const Message& message)
{
    return caseKeys[message.index()].data();
}

std::optional<QByteArray> encode(const Message& message)
{
    if (!isFinite(message))
        return std::nullopt;
    try {
        json doc = json::object();
        doc[caseKey(message)] = payloadOf(message);
        const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::variant<Message, DecodeError> decode(const QByteArray& bytes)
{
    try {
        const json doc = json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (doc.is_discarded())
            return DecodeError{QStringLiteral("The data is not valid JSON.")};
        return decodeDocument(doc);
    } catch (const std::exception& e) {
        return DecodeError{QStringLiteral("The data could not be read: ") + QString::fromUtf8(e.what())};
    }
}

} // namespace MessageCodec

} // namespace tw
