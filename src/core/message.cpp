#include "message.h"

#include "messagecases.h"

namespace tw::MessageCodec {

const char* caseKey(const Message& message) {
    return wire::caseKeys[message.index()].data();
}

std::optional<QString> extensionOf(const Message& message) {
    if (message.index() <= wire::baseCaseCount)
        return std::nullopt;
    if (message.index() >= wire::firstEdgeCase)
        return QString::fromLatin1(edgeSwitchExtension);
    return QString::fromLatin1(clipboardExtension);
}

} // namespace tw::MessageCodec
