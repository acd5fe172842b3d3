#pragma once

#include "connection.h"
#include "message.h"

#include <functional>
#include <memory>
#include <optional>

namespace tw {

// Frames messages over one connection: a 4-byte big-endian length, then the JSON body.
// A started channel keeps itself alive until it closes; it reports its close exactly once.
class Channel : public std::enable_shared_from_this<Channel> {
  public:
    static constexpr std::uint32_t maxBodyLength = 1048576;

    static std::shared_ptr<Channel> create(std::unique_ptr<Connection> connection);

    std::function<void()> onReady;
    std::function<void(const Message&)> onMessage;
    std::function<void(const std::optional<NetError>&)> onClose;

    void start();
    void send(const Message& message);
    void close();
    bool isClosed() const { return closed_; }
    // The other end's numeric address, while the connection knows it.
    std::optional<QString> remoteAddress() const {
        return connection_ ? connection_->remoteAddress() : std::nullopt;
    }
    // Bytes handed to the connection that it has not written yet: bulk senders wait while
    // this is high, so that input frames never queue behind them.
    std::uint64_t queuedBytes() const { return queuedBytes_; }

    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

  private:
    explicit Channel(std::unique_ptr<Connection> connection);
    void receiveHeader();
    void receiveBody(std::uint32_t length);
    bool unusable(const QByteArray& content, std::uint64_t length,
                  const std::optional<NetError>& error);
    void finish(const std::optional<NetError>& error);

    std::unique_ptr<Connection> connection_;
    bool closed_ = false;
    std::uint64_t queuedBytes_ = 0;
    QByteArray frame_; // the frame being sent
};

} // namespace tw
