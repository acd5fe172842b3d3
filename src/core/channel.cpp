#include "channel.h"

#include <QtEndian>

#include <utility>

namespace tw {

std::shared_ptr<Channel> Channel::create(std::unique_ptr<Connection> connection) {
    return std::shared_ptr<Channel>(new Channel(std::move(connection)));
}

Channel::Channel(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

Channel::~Channel() = default;

void Channel::start() {
    if (closed_)
        return;
    // The handler owns the channel until finish() removes it: a started channel
    // outlives its owner's reference until it has closed.
    connection_->setStateHandler(
        [self = shared_from_this()](Connection::State state, const std::optional<NetError>& error) {
            switch (state) {
            case Connection::State::waiting:
            case Connection::State::failed:
                self->finish(error);
                break;
            case Connection::State::ready:
                if (self->closed_)
                    return;
                if (self->onReady)
                    self->onReady();
                if (!self->closed_)
                    self->receiveHeader();
                break;
            case Connection::State::cancelled:
                self->finish(std::nullopt);
                break;
            case Connection::State::setup:
            case Connection::State::preparing:
                break;
            }
        });
    connection_->start();
}

// The handlers capture only this, so that they fit in std::function's own storage and a frame
// allocates nothing; each holds the channel for as long as it runs, since a message handler
// may drop the last reference.
void Channel::receiveHeader() {
    auto onHeader = [this](const QByteArray& content, const std::optional<NetError>& error) {
        const auto self = shared_from_this();
        if (unusable(content, 4, error))
            return;
        const auto length = qFromBigEndian<std::uint32_t>(content.constData());
        // Refuse the length before asking for the body: a hostile peer could announce 4 GiB.
        if (length < 1 || length > maxBodyLength) {
            finish(std::nullopt);
            return;
        }
        receiveBody(length);
    };
    connection_->receive(4, std::move(onHeader));
}

void Channel::receiveBody(std::uint32_t length) {
    auto onBody = [this, length](const QByteArray& content, const std::optional<NetError>& error) {
        const auto self = shared_from_this();
        if (unusable(content, length, error))
            return;
        auto decoded = MessageCodec::decode(content);
        // An undecodable frame is skipped; the stream itself is still in step.
        if (auto* message = std::get_if<Message>(&decoded); message && onMessage)
            onMessage(*message);
        if (!closed_)
            receiveHeader();
    };
    connection_->receive(length, std::move(onBody));
}

// True when a read is of no use: the channel closed meanwhile, or the stream failed or ended
// before the whole read arrived (the channel closes).
bool Channel::unusable(const QByteArray& content, std::uint64_t length,
                       const std::optional<NetError>& error) {
    if (closed_)
        return true;
    if (error) {
        finish(error);
        return true;
    }
    if (static_cast<std::uint64_t>(content.size()) != length) {
        finish(std::nullopt);
        return true;
    }
    return false;
}

void Channel::send(const Message& message) {
    if (closed_)
        return;
    // One buffer for every frame: the connection has encrypted it before send() returns, or
    // keeps its own copy, which the next frame's write then leaves alone.
    frame_.resize(4);
    if (!MessageCodec::encodeInto(message, frame_))
        return;
    const auto size = static_cast<std::uint64_t>(frame_.size());
    if (size - 4 > UINT32_MAX)
        return;
    qToBigEndian(static_cast<std::uint32_t>(size - 4), frame_.data());
    queuedBytes_ += size;
    // Header and body in one send, so a frame is never split across two writes.
    connection_->send(frame_, [this, size](const std::optional<NetError>& error) {
        queuedBytes_ -= size;
        if (error)
            finish(error);
    });
}

void Channel::close() {
    finish(std::nullopt);
}

void Channel::finish(const std::optional<NetError>& error) {
    if (closed_)
        return;
    closed_ = true;
    // Keep the channel alive to the end of this call: removing the state handler may drop
    // the last reference.
    auto self = shared_from_this();
    auto closeHandler = std::move(onClose);
    onReady = nullptr;
    onMessage = nullptr;
    onClose = nullptr;
    connection_->setStateHandler({});
    connection_->cancel();
    if (closeHandler)
        closeHandler(error);
}

} // namespace tw
