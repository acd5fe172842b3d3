#include "message.h"

#include "messagedecoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tw {

namespace {

using json = nlohmann::json;

// In the order of the Message alternatives: the fifteen cases every peer knows, then ours.
constexpr std::array<std::string_view, 23> caseKeys = {
    "pairRequest",
    "pairAccept",
    "hello",
    "activate",
    "requestRelease",
    "requestControl",
    "unpair",
    "ping",
    "key",
    "flags",
    "mouseMove",
    "mouseButton",
    "scroll",
    "systemDefined",
    "releaseAll",
    "extensions",
    "clipboardOffer",
    "clipboardFetch",
    "clipboardChunk",
    "clipboardRefuse",
    "edgeSide",
    "edgeEnter",
    "edgeReturn",
};
constexpr std::size_t baseCaseCount = 15;
// The first case of the edge-switching extension; the clipboard's come before it.
constexpr std::size_t firstEdgeCase = 20;
static_assert(std::is_same_v<std::variant_alternative_t<firstEdgeCase, Message>, msg::EdgeSide>);
static_assert(std::variant_size_v<Message> == caseKeys.size());
static_assert(std::is_same_v<std::variant_alternative_t<baseCaseCount, Message>, msg::Extensions>);

// Bounds of the name-to-number maps (extension list, clipboard types): a peer has a handful.
constexpr std::size_t maxMapEntries = 32;
constexpr std::size_t maxMapNameBytes = 255;

constexpr std::array<std::string_view, 2> selectionNames = {"clipboard", "primary"};
constexpr std::array<std::string_view, 2> refusalNames = {"tooLarge", "unknownType"};
constexpr std::array<std::string_view, 4> sideNames = {"left", "right", "above", "below"};

template <typename E, std::size_t N>
std::string_view enumName(E value, const std::array<std::string_view, N>& names) {
    return names[static_cast<std::size_t>(value)];
}

template <std::size_t... I> Message defaultOf(std::size_t index, std::index_sequence<I...>) {
    Message m;
    static_cast<void>(((index == I ? (m.template emplace<I>(), true) : false) || ...));
    return m;
}

// ---- Base64, strict: standard alphabet, padding required, no stray bits ----

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> base64Table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i)
        t[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

bool decodeBase64(std::string_view text, QByteArray& out) {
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
        const int a = base64Table[src[0]], b = base64Table[src[1]], c = base64Table[src[2]],
                  d = base64Table[src[3]];
        if ((a | b | c | d) < 0)
            return false;
        const unsigned v =
            (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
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

// ---- What both readers see of a JSON value ----

enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Object, Array };

// nlohmann-json's document. Non-negative integers are number_unsigned, negative ones (and -0)
// number_integer; anything with a fraction or exponent, or too big, is number_float.
struct DomView {
    using Value = json;
    static Kind kind(const json& v) {
        switch (v.type()) {
        case json::value_t::boolean:
            return Kind::Bool;
        case json::value_t::number_unsigned:
            return Kind::Unsigned;
        case json::value_t::number_integer:
            return Kind::Signed;
        case json::value_t::number_float:
            return Kind::Float;
        case json::value_t::string:
            return Kind::String;
        case json::value_t::object:
            return Kind::Object;
        case json::value_t::array:
        case json::value_t::binary:
            return Kind::Array;
        case json::value_t::null:
        case json::value_t::discarded:
            break;
        }
        return Kind::Null;
    }
    static bool boolean(const json& v) { return v.get<bool>(); }
    static std::uint64_t unsignedValue(const json& v) {
        return v.get_ref<const json::number_unsigned_t&>();
    }
    static std::int64_t signedValue(const json& v) {
        return v.get_ref<const json::number_integer_t&>();
    }
    static double floatValue(const json& v) { return v.get_ref<const json::number_float_t&>(); }
    static std::string_view string(const json& v) { return v.get_ref<const std::string&>(); }
    static const json* find(const json& object, std::string_view name) {
        const auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    }
    template <typename F> static void forEach(const json& object, F&& f) {
        for (auto it = object.begin(); it != object.end(); ++it)
            f(std::string_view(it.key()), it.value());
    }
};

// The quick reader's tree, parsed in place: keys and strings point into the input.
struct QuickNode {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsignedValue = 0;
    std::int64_t signedValue = 0;
    double floatValue = 0;
    std::string_view key;
    std::string_view string;
    const QuickNode* firstChild = nullptr;
    const QuickNode* next = nullptr;
};

struct QuickView {
    using Value = QuickNode;
    static Kind kind(const QuickNode& v) { return v.kind; }
    static bool boolean(const QuickNode& v) { return v.boolean; }
    static std::uint64_t unsignedValue(const QuickNode& v) { return v.unsignedValue; }
    static std::int64_t signedValue(const QuickNode& v) { return v.signedValue; }
    static double floatValue(const QuickNode& v) { return v.floatValue; }
    static std::string_view string(const QuickNode& v) { return v.string; }
    // A repeated name means its last value, as in the full reader.
    static const QuickNode* find(const QuickNode& object, std::string_view name) {
        const QuickNode* found = nullptr;
        for (const QuickNode* c = object.firstChild; c; c = c->next) {
            if (c->key == name)
                found = c;
        }
        return found;
    }
    template <typename F> static void forEach(const QuickNode& object, F&& f) {
        for (const QuickNode* c = object.firstChild; c; c = c->next)
            f(c->key, *c);
    }
};

// ---- Decoding a document, the same for both readers ----

struct Failure {
    const char* field;
    const char* problem;
};

template <typename View> class Reader {
  public:
    using Value = typename View::Value;

    explicit Reader(const Value& object) : object_(object) {}

    bool boolean(const char* name, bool& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        if (View::kind(*v) != Kind::Bool)
            return fail(name, "expected a Bool");
        out = View::boolean(*v);
        return true;
    }

    // Only integer texts qualify: "1.0" and "1e3" are read as floating point and fail here.
    template <typename T> bool integer(const char* name, T& out) {
        static_assert(std::is_integral_v<T>);
        const Value* v = member(name);
        if (!v)
            return false;
        switch (View::kind(*v)) {
        case Kind::Unsigned: {
            const std::uint64_t u = View::unsignedValue(*v);
            if (!std::in_range<T>(u))
                return fail(name, "integer out of range");
            out = static_cast<T>(u);
            return true;
        }
        case Kind::Signed: {
            const std::int64_t i = View::signedValue(*v);
            if (!std::in_range<T>(i))
                return fail(name, "integer out of range");
            out = static_cast<T>(i);
            return true;
        }
        case Kind::Float:
            return fail(name, "expected an integer, found a number with a fraction or exponent");
        case Kind::Null:
        case Kind::Bool:
        case Kind::String:
        case Kind::Object:
        case Kind::Array:
            break;
        }
        return fail(name, "expected an integer");
    }

    bool number(const char* name, double& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        switch (View::kind(*v)) {
        case Kind::Unsigned:
            out = static_cast<double>(View::unsignedValue(*v));
            return true;
        case Kind::Signed:
            out = static_cast<double>(View::signedValue(*v));
            return true;
        case Kind::Float:
            out = View::floatValue(*v);
            return true;
        case Kind::Null:
        case Kind::Bool:
        case Kind::String:
        case Kind::Object:
        case Kind::Array:
            break;
        }
        return fail(name, "expected a number");
    }

    bool string(const char* name, QString& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        if (View::kind(*v) != Kind::String)
            return fail(name, "expected a String");
        // Both readers hand over valid UTF-8 only (the full parser refuses anything else).
        const std::string_view s = View::string(*v);
        out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        return true;
    }

    bool data(const char* name, QByteArray& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        if (View::kind(*v) != Kind::String)
            return fail(name, "expected a Base64 String");
        if (!decodeBase64(View::string(*v), out))
            return fail(name, "not valid Base64");
        return true;
    }

    bool object(const char* name, const Value*& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        if (View::kind(*v) != Kind::Object)
            return fail(name, "expected an object");
        out = v;
        return true;
    }

    // An object of names, each with an unsigned 32-bit number.
    bool uint32Map(const char* name, std::map<QString, std::uint32_t>& out) {
        const Value* v = nullptr;
        if (!object(name, v))
            return false;
        bool ok = true;
        View::forEach(*v, [&](std::string_view key, const Value& value) {
            if (!ok)
                return;
            if (key.empty() || key.size() > maxMapNameBytes) {
                ok = fail(name, "name empty or too long");
                return;
            }
            std::uint32_t number = 0;
            if (!integerValue(value, number)) {
                ok = fail(name, "expected an unsigned 32-bit integer");
                return;
            }
            out.insert_or_assign(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                 number);
        });
        if (ok && out.size() > maxMapEntries)
            return fail(name, "too many entries");
        return ok;
    }

    // A String that must be one of `names`; the enum's values are their indices.
    template <typename E, std::size_t N>
    bool choice(const char* name, const std::array<std::string_view, N>& names, E& out) {
        const Value* v = member(name);
        if (!v)
            return false;
        if (View::kind(*v) != Kind::String)
            return fail(name, "expected a String");
        const std::string_view s = View::string(*v);
        for (std::size_t i = 0; i < N; ++i) {
            if (s == names[i]) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return fail(name, "unknown value");
    }

    // A number from 0 to 1.
    bool fraction(const char* name, double& out) {
        if (!number(name, out))
            return false;
        if (!(out >= 0 && out <= 1))
            return fail(name, "expected a number from 0 to 1");
        return true;
    }

    const Failure& failure() const { return failure_; }

  private:
    template <typename T> static bool integerValue(const Value& v, T& out) {
        switch (View::kind(v)) {
        case Kind::Unsigned:
            if (!std::in_range<T>(View::unsignedValue(v)))
                return false;
            out = static_cast<T>(View::unsignedValue(v));
            return true;
        case Kind::Signed:
            if (!std::in_range<T>(View::signedValue(v)))
                return false;
            out = static_cast<T>(View::signedValue(v));
            return true;
        case Kind::Float:
        case Kind::Null:
        case Kind::Bool:
        case Kind::String:
        case Kind::Object:
        case Kind::Array:
            break;
        }
        return false;
    }

    const Value* member(const char* name) {
        const Value* v = View::find(object_, name);
        if (!v)
            fail(name, "missing");
        return v;
    }

    bool fail(const char* field, const char* problem) {
        failure_ = Failure{field, problem};
        return false;
    }

    const Value& object_;
    Failure failure_{"", ""};
};

DecodeError errorAt(std::string_view caseKey, const char* inner, const Failure& f) {
    QString path = QLatin1String(caseKey.data(), static_cast<qsizetype>(caseKey.size()));
    if (inner)
        path += u'.' + QLatin1String(inner);
    return DecodeError{path + u'.' + QLatin1String(f.field) + QLatin1String(": ") +
                       QLatin1String(f.problem)};
}

template <typename View>
bool readScroll(const typename View::Value& object, ScrollData& s, Failure& failure) {
    Reader<View> r(object);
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
    Reader<View> r(payload);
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

// ---- The quick reader ----

// Parses the plain subset of JSON that peers write into a fixed arena, without allocating.
// Any doubt (an escape, a byte outside printable ASCII, null, an array, a number that does not
// fit, deep nesting, many members) gives up and leaves the text to nlohmann-json.
class QuickParser {
  public:
    QuickParser(const char* begin, const char* end) : p_(begin), end_(end) {}

    const QuickNode* parse() {
        skipSpace();
        QuickNode* root = value(0);
        if (!root)
            return nullptr;
        skipSpace();
        return p_ == end_ ? root : nullptr;
    }

  private:
    static constexpr int maxNodes = 40;
    static constexpr int maxDepth = 3;

    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    bool string(std::string_view& out) {
        ++p_; // the opening quote
        const char* start = p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++p_;
        }
        return false;
    }

    bool number(QuickNode& node) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative)
            ++p_;
        auto digits = [this] {
            const char* s = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ != s;
        };
        if (p_ == end_)
            return false;
        if (*p_ == '0')
            ++p_;
        else if (!digits())
            return false;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits())
                return false;
            integral = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits())
                return false;
            integral = false;
        }
        if (integral) {
            std::uint64_t magnitude = 0;
            const auto r = std::from_chars(start + (negative ? 1 : 0), p_, magnitude);
            if (r.ec != std::errc() || r.ptr != p_)
                return false;
            if (!negative) {
                node.kind = Kind::Unsigned;
                node.unsignedValue = magnitude;
                return true;
            }
            constexpr auto limit =
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (magnitude > limit)
                return false;
            node.kind = Kind::Signed;
            node.signedValue = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
            return true;
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        // Overflow and underflow are left to the full reader.
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d))
            return false;
        node.kind = Kind::Float;
        node.floatValue = d;
        return true;
    }

    QuickNode* value(int depth) {
        if (p_ == end_ || count_ == maxNodes)
            return nullptr;
        QuickNode& node = nodes_[count_++];
        switch (*p_) {
        case '{':
            return object(node, depth) ? &node : nullptr;
        case '"':
            node.kind = Kind::String;
            return string(node.string) ? &node : nullptr;
        case 't':
            node.kind = Kind::Bool;
            node.boolean = true;
            return literal("true") ? &node : nullptr;
        case 'f':
            node.kind = Kind::Bool;
            return literal("false") ? &node : nullptr;
        default:
            return (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) && number(node) ? &node : nullptr;
        }
    }

    bool object(QuickNode& node, int depth) {
        if (depth == maxDepth)
            return false;
        node.kind = Kind::Object;
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        QuickNode* last = nullptr;
        while (true) {
            if (p_ == end_ || *p_ != '"')
                return false;
            std::string_view key;
            if (!string(key))
                return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':')
                return false;
            ++p_;
            skipSpace();
            QuickNode* child = value(depth + 1);
            if (!child)
                return false;
            child->key = key;
            if (last)
                last->next = child;
            else
                node.firstChild = child;
            last = child;
            skipSpace();
            if (p_ == end_)
                return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',')
                return false;
            ++p_;
            skipSpace();
        }
    }

    const char* p_;
    const char* end_;
    std::array<QuickNode, maxNodes> nodes_{};
    int count_ = 0;
};

// ---- Encoding ----

// Writes members in declaration order; the caller has ruled out NaN and infinities.
// Appends to a buffer the caller keeps, so that its capacity serves one message after another;
// the bytes go in through a plain pointer, since QByteArray's own appends cost more than the
// text they add.
class Writer {
  public:
    explicit Writer(QByteArray& out) : out_(out), length_(out.size()) {
        room(160);
        put('{');
    }

    void begin(std::string_view name) {
        key(name);
        put('{');
        first_ = true;
    }
    void end() {
        put('}');
        first_ = false;
    }

    template <typename T> void field(std::string_view name, T v) {
        static_assert(std::is_arithmetic_v<T>);
        key(name);
        if constexpr (std::is_same_v<T, bool>) {
            raw(v ? std::string_view("true") : std::string_view("false"));
        } else {
            // For a double: the shortest text that reads back as the same value. Integral
            // values come out without a fraction ("3"), which the wire allows.
            char buffer[32];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
            raw(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
        }
    }

    void field(std::string_view name, const QString& s) {
        key(name);
        quoted(s);
    }

    void field(std::string_view name, const std::map<QString, std::uint32_t>& map) {
        key(name);
        put('{');
        bool first = true;
        for (const auto& [entry, number] : map) {
            if (!first)
                put(',');
            first = false;
            quoted(entry);
            put(':');
            char buffer[16];
            const auto r = std::to_chars(buffer, buffer + sizeof buffer, number);
            raw(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
        }
        put('}');
    }

    void field(std::string_view name, std::string_view enumText) {
        key(name);
        put('"');
        raw(enumText);
        put('"');
    }

    void quoted(const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        put('"');
        for (char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                put('\\');
                put(ch);
            } else if (c < 0x20) {
                constexpr std::string_view hex = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                raw(std::string_view(escape, sizeof escape));
            } else {
                put(ch);
            }
        }
        put('"');
    }

    void field(std::string_view name, const QByteArray& data) {
        key(name);
        put('"');
        const QByteArray text = data.toBase64();
        raw(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        put('"');
    }

    void finish() {
        put('}');
        out_.resize(length_);
    }

  private:
    void room(qsizetype more) {
        if (length_ + more > out_.size())
            out_.resize(std::max(length_ + more, 2 * out_.size()));
        data_ = out_.data();
    }
    void put(char c) {
        if (length_ == out_.size())
            room(1);
        data_[length_++] = c;
    }
    void raw(std::string_view s) {
        const auto n = static_cast<qsizetype>(s.size());
        if (length_ + n > out_.size())
            room(n);
        std::memcpy(data_ + length_, s.data(), s.size());
        length_ += n;
    }
    void key(std::string_view name) {
        if (!first_)
            put(',');
        first_ = false;
        put('"');
        raw(name);
        raw("\":");
    }

    QByteArray& out_;
    qsizetype length_; // what is written; out_ may be longer, as room to write in
    char* data_ = nullptr;
    bool first_ = true;
};

void writePayload(Writer& w, const Message& message) {
    std::visit(
        [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, msg::PairRequest> ||
                          std::is_same_v<T, msg::PairAccept>) {
                w.field("id", v.id);
                w.field("name", v.name);
                w.field("publicKey", v.publicKey);
            } else if constexpr (std::is_same_v<T, msg::Hello>) {
                w.field("name", v.name);
            } else if constexpr (std::is_same_v<T, msg::Activate>) {
                w.field("_0", v.on);
            } else if constexpr (std::is_same_v<T, msg::Key>) {
                w.field("code", v.code);
                w.field("down", v.down);
                w.field("flags", v.flags);
                w.field("autorepeat", v.autorepeat);
            } else if constexpr (std::is_same_v<T, msg::Flags>) {
                w.field("code", v.code);
                w.field("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::MouseMove>) {
                w.field("dx", v.dx);
                w.field("dy", v.dy);
            } else if constexpr (std::is_same_v<T, msg::MouseButton>) {
                w.field("button", v.button);
                w.field("down", v.down);
                w.field("clicks", v.clicks);
                w.field("flags", v.flags);
            } else if constexpr (std::is_same_v<T, msg::Scroll>) {
                const ScrollData& s = v.data;
                w.begin("_0");
                w.field("delta1", s.delta1);
                w.field("delta2", s.delta2);
                w.field("fixed1", s.fixed1);
                w.field("fixed2", s.fixed2);
                w.field("point1", s.point1);
                w.field("point2", s.point2);
                w.field("continuous", s.continuous);
                w.field("scrollPhase", s.scrollPhase);
                w.field("momentumPhase", s.momentumPhase);
                w.field("flags", s.flags);
                w.end();
            } else if constexpr (std::is_same_v<T, msg::SystemDefined>) {
                w.field("subtype", v.subtype);
                w.field("data1", v.data1);
                w.field("data2", v.data2);
            } else if constexpr (std::is_same_v<T, msg::Extensions>) {
                w.field("list", v.list);
            } else if constexpr (std::is_same_v<T, msg::ClipboardOffer>) {
                w.field("serial", v.serial);
                w.field("selection", enumName(v.selection, selectionNames));
                w.field("types", v.types);
            } else if constexpr (std::is_same_v<T, msg::ClipboardFetch>) {
                w.field("serial", v.serial);
            } else if constexpr (std::is_same_v<T, msg::ClipboardChunk>) {
                w.field("serial", v.serial);
                w.field("type", v.type);
                w.field("offset", v.offset);
                w.field("data", v.data);
            } else if constexpr (std::is_same_v<T, msg::ClipboardRefuse>) {
                w.field("serial", v.serial);
                w.field("reason", enumName(v.reason, refusalNames));
            } else if constexpr (std::is_same_v<T, msg::EdgeSide>) {
                w.field("side", enumName(v.side, sideNames));
            } else if constexpr (std::is_same_v<T, msg::EdgeEnter> ||
                                 std::is_same_v<T, msg::EdgeReturn>) {
                w.field("fraction", v.fraction);
            } else {
                static_assert(std::is_empty_v<T>);
            }
        },
        message);
}

bool isFinite(const Message& message) {
    if (const auto* m = std::get_if<msg::MouseMove>(&message))
        return std::isfinite(m->dx) && std::isfinite(m->dy);
    if (const auto* s = std::get_if<msg::Scroll>(&message))
        return std::isfinite(s->data.fixed1) && std::isfinite(s->data.fixed2);
    // The reader takes a fraction only from 0 to 1; nothing else is written either.
    if (const auto* e = std::get_if<msg::EdgeEnter>(&message))
        return e->fraction >= 0 && e->fraction <= 1;
    if (const auto* e = std::get_if<msg::EdgeReturn>(&message))
        return e->fraction >= 0 && e->fraction <= 1;
    return true;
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

const char* caseKey(const Message& message) {
    return caseKeys[message.index()].data();
}

std::optional<QString> extensionOf(const Message& message) {
    if (message.index() <= baseCaseCount)
        return std::nullopt;
    if (message.index() >= firstEdgeCase)
        return QString::fromLatin1(MessageCodec::edgeSwitchExtension);
    return QString::fromLatin1(MessageCodec::clipboardExtension);
}

std::optional<QByteArray> encode(const Message& message) {
    QByteArray out;
    if (!encodeInto(message, out))
        return std::nullopt;
    return out;
}

bool encodeInto(const Message& message, QByteArray& out) {
    if (!isFinite(message))
        return false;
    Writer w(out);
    w.begin(caseKeys[message.index()]);
    writePayload(w, message);
    w.end();
    w.finish();
    return true;
}

std::variant<Message, DecodeError> decode(const QByteArray& bytes) {
    // Per input event: the quick reader takes what peers normally write.
    if (auto m = MessageDecoding::decodeQuick(bytes))
        return std::move(*m);
    return MessageDecoding::decodeFull(bytes);
}

} // namespace MessageCodec

} // namespace tw
