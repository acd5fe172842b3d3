#pragma once

#include "base64.h"
#include "jsonview.h"
#include "messagecases.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

// Included by the decoder alone, and kept there with internal linkage: the compiler then
// inlines the per-event path as it would within one file (the codec benchmark shows it).
namespace tw::wire {
namespace {

// Where a payload stopped decoding: the member's name and what was wrong with it.
struct Failure {
    const char* field;
    const char* problem;
};

template <typename View> class FieldReader {
  public:
    using Value = typename View::Value;

    explicit FieldReader(const Value& object) : object_(object) {}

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

} // namespace
} // namespace tw::wire
