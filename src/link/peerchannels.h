#pragma once

#include "core/channel.h"
#include "core/message.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tw {

// The link's connections to the peer: the adopted one, the one being dialed and the accepted
// ones still in their handshake. A channel is adopted once its handshake is done and takes the
// place of the one before. Every channel still held is closed when this object goes, so no
// channel calls back into it afterwards.
class PeerChannels : public QObject {
    Q_OBJECT

  public:
    explicit PeerChannels(QObject* parent = nullptr);
    ~PeerChannels() override;

    PeerChannels(const PeerChannels&) = delete;
    PeerChannels& operator=(const PeerChannels&) = delete;

    // Takes a channel this side dialed to `host`, one at a time; the caller starts it. Given
    // `limitMs`, it is closed when not ready by then.
    void dial(const std::shared_ptr<Channel>& channel, bool byAddress, const QString& host,
              std::optional<int> limitMs);
    // Starts a channel the listener accepted.
    void accept(const std::shared_ptr<Channel>& channel);
    // Closes every channel without reporting it.
    void closeAll();

    const std::shared_ptr<Channel>& current() const { return current_; }
    bool dialing() const { return outgoing_ != nullptr; }

  Q_SIGNALS:
    // A channel got ready from this numeric address or host, just before its adoption.
    void reachedAt(const QString& host);
    // A channel was adopted, before anything was sent on it; `replaced` when it took the
    // place of another.
    void adopted(const std::shared_ptr<tw::Channel>& channel, bool replaced);
    // A message of the adopted channel.
    void messageReceived(const tw::Message& message);
    // A channel closed; `failedAddressDial` when it was a dial by address that never got
    // ready.
    void closed(bool failedAddressDial);

  private:
    void adopt(const std::shared_ptr<Channel>& channel);
    void lose(const std::optional<NetError>& error);

    std::shared_ptr<Channel> current_;
    std::shared_ptr<Channel> outgoing_;
    std::map<const Channel*, std::shared_ptr<Channel>> pending_;
};

} // namespace tw
