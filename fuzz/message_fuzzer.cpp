// Decodes arbitrary bytes; whatever decodes must survive encode and decode unchanged.
#include "core/message.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = tw::MessageCodec::decode(bytes);
    const auto* message = std::get_if<tw::Message>(&decoded);
    if (!message)
        return 0;
    // Decoded doubles are always finite (the parser refuses overflowing numbers), so encoding
    // must succeed.
    const auto text = tw::MessageCodec::encode(*message);
    if (!text) {
        std::fprintf(stderr, "decoded message could not be encoded\n");
        std::abort();
    }
    const auto again = tw::MessageCodec::decode(*text);
    const auto* second = std::get_if<tw::Message>(&again);
    if (!second || !(*second == *message)) {
        std::fprintf(stderr, "round trip changed the message: %s\n", text->constData());
        std::abort();
    }
    return 0;
}
