#pragma once

#include "message.h"

#include <optional>
#include <variant>

// The two ways MessageCodec::decode reads a text, open to the fuzzer so it can hold them to
// the same answers. Everything else uses MessageCodec::decode.
namespace tw::MessageDecoding {

// The quick reader for the texts peers write: objects, plain ASCII strings, numbers, Bools.
// None when the text holds anything else (escapes, non-ASCII, arrays, null, deep nesting)
// or does not decode; the full reader then has the final word.
std::optional<Message> decodeQuick(const QByteArray& bytes);
// Reads every JSON text through nlohmann-json.
std::variant<Message, DecodeError> decodeFull(const QByteArray& bytes);

} // namespace tw::MessageDecoding
