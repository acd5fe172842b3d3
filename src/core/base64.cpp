#include "base64.h"

#include <array>
#include <cstddef>

namespace tw::wire {

namespace {

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> base64Table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i)
        t[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<signed char>(i);
    return t;
}();

} // namespace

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

} // namespace tw::wire
