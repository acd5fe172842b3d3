#pragma once

#include "jsonview.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

// Included by the decoder alone, and kept there with internal linkage: the compiler then
// inlines the per-event path as it would within one file (the codec benchmark shows it).
namespace tw::wire {
namespace {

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

} // namespace
} // namespace tw::wire
