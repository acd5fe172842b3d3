#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

// What both readers see of a JSON value: the same questions, asked of nlohmann-json's
// document or of the quick reader's in-place tree.
namespace tw::wire {

using json = nlohmann::json;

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

} // namespace tw::wire
