#include "message.h"

#include "messagecases.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw {

namespace {

using namespace wire;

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

namespace MessageCodec {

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

} // namespace MessageCodec

} // namespace tw
