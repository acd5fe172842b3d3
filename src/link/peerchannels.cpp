#include "peerchannels.h"

#include "core/logging.h"

#include <QTimer>

#include <utility>
#include <vector>

namespace tw {

// The channel handlers below capture `this` without a guard: a channel clears its handlers
// when it closes, and closeAll() closes every channel held here before this object goes.

PeerChannels::PeerChannels(QObject* parent) : QObject(parent) {}

PeerChannels::~PeerChannels() {
    // Without the link nobody reads these connections; end them rather than leave them open.
    closeAll();
}

void PeerChannels::closeAll() {
    std::vector<std::shared_ptr<Channel>> channels;
    if (current_)
        channels.push_back(current_);
    if (outgoing_)
        channels.push_back(outgoing_);
    for (const auto& [key, channel] : pending_)
        channels.push_back(channel);
    current_.reset();
    outgoing_.reset();
    pending_.clear();
    for (const auto& channel : channels) {
        channel->onClose = nullptr;
        channel->close();
    }
}

// The adopted connection closed (the close reason is the layer's text, no secret in it).
void PeerChannels::lose(const std::optional<NetError>& error) {
    qCInfo(lcLink).noquote() << "connection lost:"
                             << (error ? error->description : QStringLiteral("closed"));
    current_.reset();
}

void PeerChannels::dial(const std::shared_ptr<Channel>& channel, bool byAddress,
                        const QString& host, std::optional<int> limitMs) {
    const Channel* key = channel.get();
    channel->onReady = [this, key, byAddress, host] {
        if (outgoing_.get() != key)
            return;
        std::shared_ptr<Channel> ready = std::move(outgoing_);
        if (byAddress)
            Q_EMIT reachedAt(host);
        adopt(ready);
    };
    channel->onClose = [this, key, byAddress](const std::optional<NetError>& error) {
        const bool wasOutgoing = outgoing_.get() == key;
        if (wasOutgoing)
            outgoing_.reset();
        if (current_.get() == key)
            lose(error);
        Q_EMIT closed(byAddress && wasOutgoing);
    };
    outgoing_ = channel;
    if (limitMs) {
        QTimer::singleShot(*limitMs, this, [this, key] {
            if (outgoing_.get() == key) {
                std::shared_ptr<Channel> slow = outgoing_;
                slow->close();
            }
        });
    }
}

void PeerChannels::accept(const std::shared_ptr<Channel>& channel) {
    const Channel* key = channel.get();
    channel->onReady = [this, key] {
        const auto it = pending_.find(key);
        if (it == pending_.end())
            return;
        std::shared_ptr<Channel> ready = std::move(it->second);
        pending_.erase(it);
        if (const std::optional<QString> from = ready->remoteAddress())
            Q_EMIT reachedAt(*from);
        adopt(ready);
    };
    channel->onClose = [this, key](const std::optional<NetError>& error) {
        pending_.erase(key);
        if (current_.get() == key)
            lose(error);
        Q_EMIT closed(false);
    };
    qCDebug(lcLink) << "incoming connection";
    pending_.emplace(key, channel);
    channel->start();
}

void PeerChannels::adopt(const std::shared_ptr<Channel>& channel) {
    bool replaced = false;
    if (current_ && current_ != channel) {
        std::shared_ptr<Channel> old = std::move(current_);
        old->onClose = nullptr;
        old->close();
        replaced = true;
        qCInfo(lcLink) << "a newer connection from the peer replaced the current one";
    }
    current_ = channel;
    const Channel* key = channel.get();
    channel->onMessage = [this, key](const Message& message) {
        if (current_.get() == key)
            Q_EMIT messageReceived(message);
    };
    Q_EMIT adopted(channel, replaced);
}

} // namespace tw
