#pragma once

#include <QByteArray>

#include <string_view>

namespace tw::wire {

// Strict Base64: standard alphabet, padding required, no stray bits, so that every byte
// string has exactly one text. False when `text` is not one.
bool decodeBase64(std::string_view text, QByteArray& out);

} // namespace tw::wire
