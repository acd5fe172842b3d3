// The channel's frame reader against arbitrary byte streams, served in arbitrary chunks.
// Input: byte 0 picks how the stream is cut and how it ends; the rest is the stream.
// Checked: one read outstanding, lengths asked for are 4 or 1..1048576, the close comes once
// and last, nothing is delivered or sent after it, every stream ends in a close, and the
// closed channel is released (LeakSanitizer sees a reference cycle otherwise).
#include "core/channel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

using namespace tw;

namespace {

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            std::abort();                                                                          \
    } while (false)

// Hands out the bytes fed so far when a receive can be satisfied. Nothing is called from
// inside the call that caused it: reports wait in a queue that the driver below runs.
class ServedConnection final : public Connection {
  public:
    explicit ServedConnection(bool& cancelledFlag) : cancelledFlag_(cancelledFlag) {}

    void setStateHandler(StateHandler handler) override { state_ = std::move(handler); }
    void start() override {
        events_.push_back([this] { report(State::preparing); });
        events_.push_back([this] { report(State::ready); });
    }
    void cancel() override {
        cancelled = true;
        cancelledFlag_ = true;
        receiver_ = nullptr;
        if (state_)
            events_.push_back([this] { report(State::cancelled); });
    }
    void receive(std::size_t length, ReceiveHandler completion) override {
        CHECK(!cancelled);
        CHECK(!receiver_);
        CHECK(length == 4 || (length >= 1 && length <= Channel::maxBodyLength));
        wanted_ = length;
        receiver_ = std::move(completion);
    }
    void send(const QByteArray& bytes, SendHandler completion) override {
        CHECK(!cancelled);
        CHECK(bytes.size() >= 5);
        ++sends;
        events_.push_back([completion = std::move(completion)] {
            if (completion)
                completion(std::nullopt);
        });
    }

    void feed(const char* data, std::size_t size) {
        buffer_.append(data, static_cast<qsizetype>(size));
    }

    // Runs one pending report or receive; false when nothing could run.
    bool step(bool ended, bool failAtEnd) {
        if (!events_.empty()) {
            auto event = std::move(events_.front());
            events_.pop_front();
            event();
            return true;
        }
        if (!receiver_)
            return false;
        const auto n = static_cast<qsizetype>(wanted_);
        QByteArray content;
        std::optional<NetError> error;
        if (buffer_.size() >= n) {
            content = buffer_.left(n);
            buffer_.remove(0, n);
        } else if (ended) {
            content = std::exchange(buffer_, {});
            if (failAtEnd)
                error = NetError{104, QStringLiteral("reset")};
        } else {
            return false;
        }
        auto handler = std::exchange(receiver_, nullptr);
        handler(content, error);
        return true;
    }

    bool cancelled = false;
    int sends = 0;

  private:
    void report(State state) {
        if (cancelled && state != State::cancelled)
            return;
        if (auto handler = state_)
            handler(state, std::nullopt);
    }

    bool& cancelledFlag_; // outlives the connection, which goes with the channel
    StateHandler state_;
    std::deque<std::function<void()>> events_;
    ReceiveHandler receiver_;
    std::size_t wanted_ = 0;
    QByteArray buffer_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const auto* stream = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    static constexpr std::size_t maxChunks[] = {1, 2, 3, 5, 7, 64, 4096, SIZE_MAX};
    const std::size_t maxChunk = maxChunks[mode & 7];
    const bool failAtEnd = (mode & 8) != 0;
    const bool echo = (mode & 16) != 0;
    const int closeAfter = (mode & 32) != 0 ? (mode >> 6) + 1 : -1; // close from onMessage

    bool cancelled = false;
    auto owned = std::make_unique<ServedConnection>(cancelled);
    ServedConnection* connection = owned.get();
    std::weak_ptr<Channel> weak;
    int messages = 0;
    int closes = 0;
    {
        auto channel = Channel::create(std::move(owned));
        weak = channel;
        channel->onMessage = [&, raw = channel.get()](const Message& message) {
            CHECK(closes == 0);
            ++messages;
            if (echo)
                raw->send(message);
            if (messages == closeAfter)
                raw->close();
        };
        channel->onClose = [&](const std::optional<NetError>&) { ++closes; };
        channel->start();
    }
    // The channel now lives on its own references alone, as a started channel does.
    std::size_t at = 0;
    std::uint32_t cut = 0x9e3779b9u ^ mode;
    while (!weak.expired()) {
        if (auto channel = weak.lock(); channel && connection->step(at >= length, failAtEnd))
            continue;
        if (at >= length)
            break;
        cut = cut * 1664525u + 1013904223u;
        const std::size_t chunk = maxChunk == SIZE_MAX ? length : 1 + cut % maxChunk;
        const std::size_t n = std::min(chunk, length - at);
        connection->feed(stream + at, n);
        at += n;
    }
    // Every stream ends: the channel has closed once and let go of itself.
    CHECK(weak.expired());
    CHECK(closes == 1);
    CHECK(cancelled);
    return 0;
}
