// Decodes arbitrary bytes with both readers. The quick reader may decline, but whatever it
// accepts the full reader must decode to the same message; and whatever decodes must survive
// encode and decode unchanged.
#include "core/message.h"
#include "core/messagedecoding.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto full = tw::MessageDecoding::decodeFull(bytes);
    const auto quick = tw::MessageDecoding::decodeQuick(bytes);
    const auto* message = std::get_if<tw::Message>(&full);
    if (quick && !(message && *message == *quick))
        fail("the quick reader accepted what the full reader reads otherwise", bytes);
    const auto decoded = tw::MessageCodec::decode(bytes);
    if (std::holds_alternative<tw::Message>(decoded) != (message != nullptr))
        fail("decode disagrees with the full reader", bytes);
    if (!message)
        return 0;
    if (!(std::get<tw::Message>(decoded) == *message))
        fail("decode disagrees with the full reader", bytes);

    // Decoded doubles are always finite (the parser refuses overflowing numbers), so encoding
    // must succeed.
    const auto text = tw::MessageCodec::encode(*message);
    if (!text)
        fail("a decoded message could not be encoded", bytes);
    const auto again = tw::MessageDecoding::decodeFull(*text);
    const auto* second = std::get_if<tw::Message>(&again);
    if (!second || !(*second == *message))
        fail("the round trip changed the message", *text);
    const auto quickAgain = tw::MessageDecoding::decodeQuick(*text);
    if (quickAgain && !(*quickAgain == *message))
        fail("the quick reader changed the message on the round trip", *text);
    return 0;
}
