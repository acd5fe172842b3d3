#include "peerlink.h"

#include "core/transport.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <cmath>
#include <string>
#include <utility>

namespace tw {

namespace {

QString kindText(PathMonitor::InterfaceKind kind) {
    switch (kind) {
    case PathMonitor::InterfaceKind::wifi:
        return QStringLiteral("wifi");
    case PathMonitor::InterfaceKind::wiredEthernet:
        return QStringLiteral("wiredEthernet");
    case PathMonitor::InterfaceKind::loopback:
        return QStringLiteral("loopback");
    case PathMonitor::InterfaceKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// Both ends must agree on who dials: byte-wise order of the UTF-8 texts.
bool sortsBefore(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return std::string_view(x.constData(), static_cast<std::size_t>(x.size())) <
           std::string_view(y.constData(), static_cast<std::size_t>(y.size()));
}

} // namespace

PeerLink::PeerLink(DeviceIdentity identity, Network& network, Discovery& discovery,
                   PathMonitor& pathMonitor, WakeMonitor& wakeMonitor, const Clock& clock,
                   QObject* parent)
    : PeerLink(std::move(identity), network, discovery, pathMonitor, wakeMonitor, clock,
               Intervals{}, parent) {}

PeerLink::PeerLink(DeviceIdentity identity, Network& network, Discovery& discovery,
                   PathMonitor& pathMonitor, WakeMonitor& wakeMonitor, const Clock& clock,
                   Intervals intervals, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), network_(network), discovery_(discovery),
      pathMonitor_(pathMonitor), wakeMonitor_(wakeMonitor), clock_(clock), intervals_(intervals),
      lastSeen_(clock.now()) {
    tick_.setInterval(milliseconds(intervals_.tick));
    connect(&tick_, &QTimer::timeout, this, &PeerLink::onTick);

    QPointer<PeerLink> self(this);
    wakeMonitor_.setHandler([self] {
        if (!self)
            return;
        QTimer::singleShot(self->milliseconds(self->intervals_.wakeDelay), self.data(), [self] {
            if (self)
                self->restartDiscovery();
        });
    });
    pathMonitor_.setHandler([self](const PathMonitor::Path& path) {
        if (self)
            self->handlePath(path);
    });
    pathMonitor_.start();
}

PeerLink::~PeerLink() {
    wakeMonitor_.setHandler({});
    pathMonitor_.cancel();
    pathMonitor_.setHandler({});
    // Without a link nobody reads these connections; end them rather than leave them open.
    stop();
}

int PeerLink::milliseconds(double seconds) const {
    return static_cast<int>(std::lround(seconds * 1000.0));
}

QString PeerLink::signature(const PathMonitor::Path& path) {
    QStringList interfaces;
    for (const PathMonitor::Interface& interface : path.interfaces)
        interfaces << interface.name + QLatin1Char(':') + kindText(interface.kind);
    return (path.satisfied ? QStringLiteral("satisfied") : QStringLiteral("unsatisfied")) +
           QLatin1Char('|') + interfaces.join(QLatin1Char(','));
}

void PeerLink::setState(State state) {
    if (state == state_)
        return;
    state_ = state;
    if (state == State::searching)
        searchingSince_ = clock_.now();
    else
        searchingSince_.reset();
    if (onStateChanged)
        onStateChanged(state);
}

void PeerLink::setPeer(const std::optional<PairedPeer>& peer) {
    if (peer == peer_)
        return;
    stop();
    peer_ = peer;
    if (peer_) {
        setState(State::searching);
        startListener();
        startBrowser();
        tick_.start();
    } else {
        setState(State::unpaired);
    }
}

void PeerLink::stop() {
    tick_.stop();
    dropListener();
    dropBrowser();
    peerEndpoint_.reset();

    std::vector<std::shared_ptr<Channel>> channels;
    if (channel_)
        channels.push_back(channel_);
    if (outgoing_)
        channels.push_back(outgoing_);
    for (const auto& [key, channel] : pending_)
        channels.push_back(channel);
    channel_.reset();
    outgoing_.reset();
    pending_.clear();
    for (const auto& channel : channels) {
        channel->onClose = nullptr;
        channel->close();
    }
}

// Cancelled objects may still be on the call stack (a state handler that dropped its own
// listener); they are destroyed once control is back in the event loop.
template <typename T> static void retire(QObject* context, std::unique_ptr<T>& object) {
    if (!object)
        return;
    object->cancel();
    std::shared_ptr<T> doomed(std::move(object));
    QMetaObject::invokeMethod(
        context, [doomed] {}, Qt::QueuedConnection);
}

void PeerLink::dropListener() {
    retire(this, advertiser_);
    retire(this, listener_);
}

void PeerLink::dropBrowser() {
    retire(this, browser_);
}

// After a failure: drop now, start again after the retry delay. The start does nothing if
// the link was unpaired or a discovery restart got there first.
void PeerLink::retryListener() {
    dropListener();
    QTimer::singleShot(milliseconds(intervals_.retryDelay), this, &PeerLink::startListener);
}

void PeerLink::retryBrowser() {
    dropBrowser();
    QTimer::singleShot(milliseconds(intervals_.retryDelay), this, &PeerLink::startBrowser);
}

void PeerLink::startListener() {
    if (!peer_ || listener_)
        return;
    NetError error;
    std::unique_ptr<Listener> listener =
        network_.listener(Transport::sessionParameters(peer_->key), &error);
    if (!listener)
        return; // tried again at the next discovery restart

    QPointer<PeerLink> self(this);
    const Listener* key = listener.get();
    listener->setNewConnectionHandler([self, key](std::unique_ptr<Connection> connection) {
        if (self && self->listener_.get() == key)
            self->accept(std::move(connection));
    });
    listener->setStateHandler([self, key](Listener::State state, const std::optional<NetError>&) {
        if (!self || self->listener_.get() != key)
            return;
        switch (state) {
        case Listener::State::ready:
            self->advertise();
            return;
        case Listener::State::waiting:
        case Listener::State::failed:
            self->retryListener();
            return;
        case Listener::State::setup:
        case Listener::State::cancelled:
            return;
        }
    });
    listener->setHandshakeFailureHandler({});
    listener_ = std::move(listener);
    listener_->start();
    advertise();
}

// The service is announced once the listener has its port.
void PeerLink::advertise() {
    if (!listener_ || advertiser_ || listener_->port() == 0)
        return;
    std::unique_ptr<ServiceAdvertiser> advertiser =
        discovery_.advertiser(identity_.name, Transport::serviceType, listener_->port(),
                              {{QStringLiteral("id"), identity_.id}});
    if (!advertiser)
        return;
    QPointer<PeerLink> self(this);
    const ServiceAdvertiser* key = advertiser.get();
    advertiser->setStateHandler(
        [self, key](ServiceAdvertiser::State state, const std::optional<NetError>&) {
            if (!self || self->advertiser_.get() != key)
                return;
            switch (state) {
            case ServiceAdvertiser::State::waiting:
            case ServiceAdvertiser::State::failed:
                // An unannounced listener is as good as none: start both again.
                self->retryListener();
                return;
            case ServiceAdvertiser::State::setup:
            case ServiceAdvertiser::State::ready:
            case ServiceAdvertiser::State::cancelled:
                return;
            }
        });
    advertiser_ = std::move(advertiser);
    advertiser_->start();
}

void PeerLink::startBrowser() {
    if (!peer_ || browser_)
        return;
    std::unique_ptr<ServiceBrowser> browser = discovery_.browser(Transport::serviceType);
    if (!browser)
        return;
    QPointer<PeerLink> self(this);
    const ServiceBrowser* key = browser.get();
    browser->setResultsHandler([self, key](const QList<BrowseResult>& results) {
        if (self && self->browser_.get() == key)
            self->handleResults(results);
    });
    browser->setStateHandler(
        [self, key](ServiceBrowser::State state, const std::optional<NetError>&) {
            if (!self || self->browser_.get() != key)
                return;
            switch (state) {
            case ServiceBrowser::State::waiting:
            case ServiceBrowser::State::failed:
                self->retryBrowser();
                return;
            case ServiceBrowser::State::setup:
            case ServiceBrowser::State::ready:
            case ServiceBrowser::State::cancelled:
                return;
            }
        });
    browser_ = std::move(browser);
    browser_->start();
}

void PeerLink::handleResults(const QList<BrowseResult>& results) {
    if (!peer_)
        return;
    peerEndpoint_.reset();
    for (const BrowseResult& result : results) {
        if (!result.txt)
            continue;
        const auto id = result.txt->constFind(QStringLiteral("id"));
        if (id != result.txt->constEnd() && *id == peer_->id) {
            peerEndpoint_ = result.endpoint;
            break;
        }
    }
    updateIdleState();
    connectIfNeeded();
}

void PeerLink::updateIdleState() {
    if (peer_ && !channel_)
        setState(peerEndpoint_ ? State::connecting : State::searching);
}

void PeerLink::connectIfNeeded() {
    if (!peer_)
        return;
    // Only one side of a pair dials, so two crossing attempts never replace each other.
    if (!sortsBefore(identity_.id, peer_->id))
        return;
    if (channel_ || outgoing_ || !peerEndpoint_)
        return;
    const double now = clock_.now();
    if (!(now - lastAttempt_ > intervals_.attemptSpacing))
        return;
    lastAttempt_ = now;

    std::unique_ptr<Connection> connection =
        network_.connection(*peerEndpoint_, Transport::sessionParameters(peer_->key));
    if (!connection)
        return;
    std::shared_ptr<Channel> channel = Channel::create(std::move(connection));
    const Channel* key = channel.get();
    QPointer<PeerLink> self(this);
    channel->onReady = [self, key] {
        if (!self || self->outgoing_.get() != key)
            return;
        std::shared_ptr<Channel> ready = std::move(self->outgoing_);
        self->adopt(ready);
    };
    channel->onClose = [self, key](const std::optional<NetError>&) {
        if (!self)
            return;
        if (self->outgoing_.get() == key)
            self->outgoing_.reset();
        if (self->channel_.get() == key)
            self->channel_.reset();
        self->updateIdleState();
    };
    outgoing_ = channel;
    setState(State::connecting);
    channel->start();
}

void PeerLink::accept(std::unique_ptr<Connection> connection) {
    if (!connection)
        return;
    std::shared_ptr<Channel> channel = Channel::create(std::move(connection));
    const Channel* key = channel.get();
    QPointer<PeerLink> self(this);
    channel->onReady = [self, key] {
        if (!self)
            return;
        const auto it = self->pending_.find(key);
        if (it == self->pending_.end())
            return;
        std::shared_ptr<Channel> ready = std::move(it->second);
        self->pending_.erase(it);
        self->adopt(ready);
    };
    channel->onClose = [self, key](const std::optional<NetError>&) {
        if (!self)
            return;
        self->pending_.erase(key);
        if (self->channel_.get() == key)
            self->channel_.reset();
        self->updateIdleState();
    };
    pending_.emplace(key, channel);
    channel->start();
}

void PeerLink::adopt(const std::shared_ptr<Channel>& channel) {
    bool replaced = false;
    if (channel_ && channel_ != channel) {
        std::shared_ptr<Channel> old = std::move(channel_);
        old->onClose = nullptr;
        old->close();
        replaced = true;
    }
    channel_ = channel;
    lastSeen_ = clock_.now();
    QPointer<PeerLink> self(this);
    const Channel* key = channel.get();
    channel->onMessage = [self, key](const Message& message) {
        if (self)
            self->handleChannelMessage(key, message);
    };
    channel->send(msg::Hello{identity_.name});
    setState(State::connected);
    if (replaced && onChannelReplaced && channel_ == channel)
        onChannelReplaced();
}

void PeerLink::handleChannelMessage(const Channel* source, const Message& message) {
    if (channel_.get() != source)
        return;
    lastSeen_ = clock_.now();
    if (std::holds_alternative<msg::Ping>(message))
        return;
    if (onMessage)
        onMessage(message);
}

void PeerLink::onTick() {
    if (channel_) {
        if (clock_.now() - lastSeen_ > intervals_.silenceLimit) {
            // Its close handler clears it and settles the state.
            std::shared_ptr<Channel> silent = channel_;
            silent->close();
        } else {
            channel_->send(msg::Ping{});
        }
        return;
    }
    if (state_ == State::searching && searchingSince_ &&
        clock_.now() - *searchingSince_ > intervals_.searchRestart)
        restartDiscovery();
    connectIfNeeded();
}

void PeerLink::restartDiscovery() {
    if (!peer_)
        return;
    dropListener();
    dropBrowser();
    peerEndpoint_.reset();
    if (state_ == State::searching)
        searchingSince_ = clock_.now();
    startListener();
    startBrowser();
    updateIdleState();
}

void PeerLink::handlePath(const PathMonitor::Path& path) {
    const QString current = signature(path);
    const bool changed = lastPathSignature_ && *lastPathSignature_ != current;
    lastPathSignature_ = current;
    if (changed && path.satisfied)
        restartDiscovery();
}

} // namespace tw
