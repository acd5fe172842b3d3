#include "peerlink.h"

#include "core/logging.h"
#include "core/peeraddress.h"
#include "core/transport.h"

#include <QMetaEnum>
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
        qCInfo(lcLink) << "woke from sleep; looking for the peer again";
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

// The adopted connection closed (the close reason is the layer's text, no secret in it).
void PeerLink::lose(const std::optional<NetError>& error) {
    qCInfo(lcLink).noquote() << "connection lost:"
                             << (error ? error->description : QStringLiteral("closed"));
    channel_.reset();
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
    qCInfo(lcLink) << "link" << QMetaEnum::fromType<State>().valueToKey(static_cast<int>(state));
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
    if (!peer || !peer_ || peer->id != peer_->id)
        known_ = {};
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
    quickRetries_ = 0;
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

// Without discovery the listener still serves a peer that dials a known address, so it stays
// until the retry, which then starts both again at once, on the same port.
void PeerLink::retryAdvertiser() {
    retire(this, advertiser_);
    const Listener* key = listener_.get();
    QTimer::singleShot(milliseconds(intervals_.retryDelay), this, [this, key] {
        if (!listener_ || listener_.get() != key || advertiser_)
            return; // restarted meanwhile
        dropListener();
        startListener();
    });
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
        network_.listenerOn(Transport::sessionParameters(peer_->key), listenPort_, &error);
    if (!listener) {
        qCWarning(lcLink).noquote() << "cannot listen for the peer:" << error.description;
        return; // tried again at the next discovery restart
    }

    QPointer<PeerLink> self(this);
    const Listener* key = listener.get();
    listener->setNewConnectionHandler([self, key](std::unique_ptr<Connection> connection) {
        if (self && self->listener_.get() == key)
            self->accept(std::move(connection));
    });
    listener->setStateHandler([self, key](Listener::State state, const std::optional<NetError>& e) {
        if (!self || self->listener_.get() != key)
            return;
        switch (state) {
        case Listener::State::ready:
            qCInfo(lcLink) << "listening for the peer on port" << self->listener_->port();
            self->advertise();
            return;
        case Listener::State::waiting:
        case Listener::State::failed:
            qCWarning(lcLink).noquote() << "listener stopped:" << (e ? e->description : QString());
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
        [self, key](ServiceAdvertiser::State state, const std::optional<NetError>& error) {
            if (!self || self->advertiser_.get() != key)
                return;
            switch (state) {
            case ServiceAdvertiser::State::waiting:
            case ServiceAdvertiser::State::failed:
                qCWarning(lcDiscovery).noquote() << "cannot announce the link service:"
                                                 << (error ? error->description : QString());
                self->retryAdvertiser();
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
        [self, key](ServiceBrowser::State state, const std::optional<NetError>& error) {
            if (!self || self->browser_.get() != key)
                return;
            switch (state) {
            case ServiceBrowser::State::waiting:
            case ServiceBrowser::State::failed:
                qCWarning(lcDiscovery).noquote()
                    << "cannot browse for the peer:" << (error ? error->description : QString());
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
    QStringList seen;
    for (const BrowseResult& result : results) {
        if (!result.txt)
            continue;
        const auto id = result.txt->constFind(QStringLiteral("id"));
        if (id != result.txt->constEnd() && *id == peer_->id) {
            if (!peerEndpoint_)
                peerEndpoint_ = result.endpoint;
            QString host = result.endpoint.host;
            // Kept for a later run, where the interface index must travel with the address.
            if (host.startsWith(QStringLiteral("fe80:"), Qt::CaseInsensitive) &&
                !host.contains(QLatin1Char('%')) && result.endpoint.interfaceIndex >= 0)
                host += QLatin1Char('%') + QString::number(result.endpoint.interfaceIndex);
            if (!host.isEmpty() && !seen.contains(host))
                seen << host;
        }
    }
    if (peerEndpoint_ && !seen.isEmpty())
        seenAt(seen, peerEndpoint_->port, true);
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
    if (channel_ || outgoing_ || resolving_ || (!peerEndpoint_ && known_.hosts.isEmpty()))
        return;
    const double now = clock_.now();
    if (!(now - lastAttempt_ > intervals_.attemptSpacing))
        return;
    lastAttempt_ = now;
    if (peerEndpoint_)
        dial(*peerEndpoint_, false);
    else
        dialKnownAddress();
}

void PeerLink::connectNow() {
    quickRetries_ = 8;
    lastAttempt_ = -std::numeric_limits<double>::infinity();
    connectIfNeeded();
}

// Discovery found nothing: the next of the known addresses, under the same spacing.
void PeerLink::dialKnownAddress() {
    const QString host = known_.hosts.at(nextKnown_ % known_.hosts.size());
    nextKnown_ = (nextKnown_ + 1) % known_.hosts.size();
    const std::uint16_t port = known_.port != 0 ? known_.port : listenPort_;
    if (port == 0)
        return;
    resolving_ = true;
    QPointer<PeerLink> self(this);
    const QString peerId = peer_->id;
    network_.resolve(host, [self, peerId, host, port](const QStringList& addresses,
                                                      const std::optional<NetError>&) {
        if (!self)
            return;
        self->resolving_ = false;
        // Found by discovery or connected meanwhile, or another peer by now.
        if (!self->peer_ || self->peer_->id != peerId || self->channel_ || self->outgoing_ ||
            self->peerEndpoint_ || addresses.isEmpty())
            return;
        self->dial(Endpoint{self->peer_->name, Transport::serviceType, addresses.first(), port},
                   true);
    });
}

void PeerLink::dial(const Endpoint& endpoint, bool byAddress) {
    std::unique_ptr<Connection> connection =
        network_.connection(endpoint, Transport::sessionParameters(peer_->key));
    if (!connection)
        return;
    std::shared_ptr<Channel> channel = Channel::create(std::move(connection));
    const Channel* key = channel.get();
    QPointer<PeerLink> self(this);
    const std::optional<double> searchingSince = searchingSince_;
    const QString host = endpoint.host;
    channel->onReady = [self, key, byAddress, host] {
        if (!self || self->outgoing_.get() != key)
            return;
        std::shared_ptr<Channel> ready = std::move(self->outgoing_);
        if (byAddress)
            self->seenAt({host}, std::nullopt, false);
        self->adopt(ready);
    };
    channel->onClose = [self, key, byAddress,
                        searchingSince](const std::optional<NetError>& error) {
        if (!self)
            return;
        const bool wasOutgoing = self->outgoing_.get() == key;
        if (wasOutgoing)
            self->outgoing_.reset();
        if (self->channel_.get() == key)
            self->lose(error);
        self->updateIdleState();
        // A failed dial by address is no end of the search: discovery still restarts on time.
        if (byAddress && wasOutgoing && self->state_ == State::searching && searchingSince)
            self->searchingSince_ = searchingSince;
        if (byAddress && wasOutgoing && !self->channel_ && self->quickRetries_ > 0) {
            --self->quickRetries_;
            QTimer::singleShot(100, self, [self] {
                if (!self || self->channel_ || self->outgoing_)
                    return;
                self->lastAttempt_ = -std::numeric_limits<double>::infinity();
                self->connectIfNeeded();
            });
        }
    };
    qCDebug(lcLink).noquote() << "dialing" << endpoint.host << endpoint.port
                              << (byAddress ? "(known address)" : "(found by discovery)");
    outgoing_ = channel;
    setState(State::connecting);
    channel->start();
    if (byAddress) {
        QTimer::singleShot(milliseconds(intervals_.addressAttemptLimit), this, [self, key] {
            if (self && self->outgoing_.get() == key) {
                std::shared_ptr<Channel> slow = self->outgoing_;
                slow->close();
            }
        });
    }
}

std::uint16_t PeerLink::listeningPort() const {
    return listener_ ? listener_->port() : 0;
}

void PeerLink::setKnownAddresses(const KnownAddresses& known) {
    known_ = known;
    if (known_.hosts.size() > maxKnownAddresses)
        known_.hosts.resize(maxKnownAddresses);
    nextKnown_ = 0;
}

// Numeric addresses seen now come first; with replace, they take the place of the numeric
// ones known before. Host names the user gave stay, since addresses may change under them.
void PeerLink::seenAt(const QStringList& hosts, std::optional<std::uint16_t> port, bool replace) {
    KnownAddresses updated = known_;
    if (port)
        updated.port = *port;
    else if (updated.port == 0)
        updated.port = listenPort_;
    QStringList list = hosts;
    for (const QString& old : known_.hosts) {
        const std::optional<PeerAddress> parsed = PeerAddress::fromHost(old, 0);
        const bool isName = parsed && parsed->kind == PeerAddress::Kind::hostName;
        if (!list.contains(old) && (isName || !replace))
            list << old;
    }
    if (list.size() > maxKnownAddresses)
        list.resize(maxKnownAddresses);
    updated.hosts = list;
    if (updated == known_)
        return;
    known_ = updated;
    nextKnown_ = 0;
    Q_EMIT knownAddressesChanged(known_);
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
        if (const std::optional<QString> from = ready->remoteAddress())
            self->seenAt({*from}, std::nullopt, false);
        self->adopt(ready);
    };
    channel->onClose = [self, key](const std::optional<NetError>& error) {
        if (!self)
            return;
        self->pending_.erase(key);
        if (self->channel_.get() == key)
            self->lose(error);
        self->updateIdleState();
    };
    qCDebug(lcLink) << "incoming connection";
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
        qCInfo(lcLink) << "a newer connection from the peer replaced the current one";
    }
    channel_ = channel;
    lastSeen_ = clock_.now();
    // What the previous connection announced does not carry over.
    peerExtensions_.clear();
    QPointer<PeerLink> self(this);
    const Channel* key = channel.get();
    channel->onMessage = [self, key](const Message& message) {
        if (self)
            self->handleChannelMessage(key, message);
    };
    channel->send(msg::Hello{identity_.name});
    channel->send(msg::Extensions{extensions_});
    setState(State::connected);
    if (replaced && channel_ == channel)
        Q_EMIT channelReplaced();
}

void PeerLink::handleChannelMessage(const Channel* source, const Message& message) {
    if (channel_.get() != source)
        return;
    lastSeen_ = clock_.now();
    if (std::holds_alternative<msg::Ping>(message))
        return;
    if (const auto* announced = std::get_if<msg::Extensions>(&message)) {
        peerExtensions_ = announced->list;
        Q_EMIT peerExtensionsChanged();
        return;
    }
    if (onMessage)
        onMessage(message);
}

const PeerLink::ExtensionList& PeerLink::peerExtensions() const {
    static const ExtensionList none;
    return channel_ ? peerExtensions_ : none;
}

bool PeerLink::peerSpeaks(const QString& extension) const {
    return peerExtensions().contains(extension);
}

bool PeerLink::send(const Message& message) {
    if (!channel_)
        return false;
    if (const std::optional<QString> extension = MessageCodec::extensionOf(message);
        extension && !peerSpeaks(*extension))
        return false;
    channel_->send(message);
    return true;
}

void PeerLink::onTick() {
    if (channel_) {
        if (clock_.now() - lastSeen_ > intervals_.silenceLimit) {
            // Its close handler clears it and settles the state.
            qCInfo(lcLink) << "peer silent for more than" << intervals_.silenceLimit
                           << "s; dropped";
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
    qCDebug(lcLink) << "restarting listener and discovery";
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
    if (changed && path.satisfied) {
        qCInfo(lcLink).noquote() << "network changed:" << current;
        restartDiscovery();
    }
}

} // namespace tw
