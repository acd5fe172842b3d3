#include "receivebuffer.h"

#include "dropfront.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tw {

void ReceiveBuffer::ask(std::size_t length, Connection::ReceiveHandler handler) {
    Q_ASSERT(!wanted_);
    wanted_ = length;
    handler_ = std::move(handler);
}

void ReceiveBuffer::drop() {
    wanted_.reset();
    handler_ = nullptr;
}

qsizetype ReceiveBuffer::target(qsizetype readAhead) const {
    return std::max<qsizetype>(static_cast<qsizetype>(wanted_.value_or(0)), readAhead);
}

ReceiveBuffer::Handover ReceiveBuffer::take(const std::optional<NetError>& error) {
    Handover handover{std::move(spare_), std::nullopt, std::exchange(handler_, nullptr)};
    if (satisfied()) {
        const auto length = static_cast<qsizetype>(*wanted_);
        handover.content.resize(length);
        std::memcpy(handover.content.data(), plain_.constData(), static_cast<std::size_t>(length));
        dropFront(plain_, length);
    } else {
        handover.error = error;
        handover.content = std::exchange(plain_, {});
    }
    wanted_.reset();
    return handover;
}

} // namespace tw
