/*
 * Makes, tidies and checks pairing codes. generate() draws on OpenSSL's random source, while
 * isValid() judges typed text in the form normalize() gives it, so "abc-d23" counts as "ABCD23".
 */
#include "pairingcode.h"

#include <QtGlobal>

#include <openssl/rand.h>

#include <array>

namespace tw::PairingCode {

QString generate() {
    std::array<unsigned char, length> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        qFatal("The system's random source failed; no pairing code can be made.");
    QString code;
    code.reserve(length);
    // A byte of 200 gives 200 % 32 = 8, the letter J.
    for (unsigned char b : bytes)
        code.append(alphabet.at(b % alphabet.size()));
    return code;
}

QString normalize(const QString& code) {
    // QString::toUpper applies the full special-casing table ("ß" becomes "SS").
    const QString upper = code.toUpper();
    QString out;
    out.reserve(upper.size());
    for (QChar c : upper) {
        // Characters outside the alphabet are kept, so a typed 0 makes isValid() fail instead of
        // vanishing.
        if (c.isSpace() || c == u'-')
            continue;
        out.append(c);
    }
    return out;
}

bool isValid(const QString& code) {
    const QString normalized = normalize(code);
    if (normalized.size() != length)
        return false;
    for (QChar c : normalized) {
        if (!alphabet.contains(c))
            return false;
    }
    return true;
}

} // namespace tw::PairingCode
