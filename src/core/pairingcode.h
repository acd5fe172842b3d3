#pragma once

#include <QString>

namespace tw::PairingCode {

// No I, O, 0 or 1: they are too easily misread from a screen. 32 characters, so a random
// byte modulo 32 is uniform.
inline const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
inline constexpr qsizetype length = 6;

// A fresh random code; stops the program if the system's random source fails.
QString generate();
// Upper case, without white space and "-": the form both sides key on.
QString normalize(const QString& code);
// Whether the normalised text is six characters of the alphabet.
bool isValid(const QString& code);

} // namespace tw::PairingCode
