#include "peerlink.h"

#include "core/logging.h"
#include "core/peeraddress.h"
#include "core/transport.h"

#include <QMetaEnum>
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
    // Reached only by a value outside the enumerators, since each of them returns above.
    return QStringLiteral("other");
}

// Both ends must agree on who dials: byte-wise order of the UTF-8 texts.
bool sortsBefore(const QString& a, const QString& b) {
    // Comparing the QStrings directly would order UTF-16 units, which can differ: U+FF21 (EF BC
    // A1) sorts before U+10000 (F0 90 80 80) here, while in UTF-16 D800 comes before FF21. Equal
    // texts give false in both directions.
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
    : QObject(parent), identity_(std::move(identity)), network_(network), pathMonitor_(pathMonitor),
      wakeMonitor_(wakeMonitor), clock_(clock), intervals_(intervals),
      services_(identity_, network, discovery, milliseconds(intervals.retryDelay)),
      lastSeen_(clock.now()) {
    tick_.setInterval(milliseconds(intervals_.tick));
    connect(&tick_, &QTimer::timeout, this, &PeerLink::onTick);
    connect(&services_, &LinkServices::incoming, this,
            [this](const std::shared_ptr<Channel>& channel) { channels_.accept(channel); });
    connect(&services_, &LinkServices::resultsChanged, this, &PeerLink::handleResults);
    connect(&channels_, &PeerChannels::reachedAt, this,
            [this](const QString& host) { seenAt({host}, std::nullopt, false); });
    connect(&channels_, &PeerChannels::adopted, this, &PeerLink::greet);
    connect(&channels_, &PeerChannels::messageReceived, this, &PeerLink::handleChannelMessage);
    connect(&channels_, &PeerChannels::closed, this, &PeerLink::channelClosed);

    // Both monitors outlive the link, whose destructor takes these handlers back.
    wakeMonitor_.setHandler([this] {
        qCInfo(lcLink) << "woke from sleep; looking for the peer again";
        QTimer::singleShot(milliseconds(intervals_.wakeDelay), this, &PeerLink::restartDiscovery);
    });
    pathMonitor_.setHandler([this](const PathMonitor::Path& path) { handlePath(path); });
    pathMonitor_.start();
}

// Both monitors are detached before stop(), so neither can start discovery again during the
// teardown.
PeerLink::~PeerLink() {
    wakeMonitor_.setHandler({});
    pathMonitor_.cancel();
    pathMonitor_.setHandler({});
    // Without a link nobody reads these connections; end them rather than leave them open.
    stop();
}

int PeerLink::milliseconds(double seconds) const {
    // Rounds to the nearest millisecond instead of cutting off: 2.5 gives 2500, and 0.0006 gives 1
    // rather than 0.
    return static_cast<int>(std::lround(seconds * 1000.0));
}

// Builds for example "satisfied|en0:wifi,en1:wiredEthernet". The interfaces keep the order of the
// report, so the same set in another order counts as a different path.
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
    // The state and the search time are settled before the callback runs, so an owner that calls
    // back into the link sees the new values. Entering searching starts the clock that onTick()
    // measures against searchRestart.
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
        services_.start(Transport::sessionParameters(peer_->key));
        tick_.start();
    } else {
        setState(State::unpaired);
    }
}

void PeerLink::stop() {
    tick_.stop();
    quickRetries_ = 0;
    services_.stop();
    peerEndpoint_.reset();
    channels_.closeAll();
}

void PeerLink::setListenPort(std::uint16_t port) {
    listenPort_ = port;
    services_.setListenPort(port);
}

// Each call brings the whole current list, so the endpoint is found anew and becomes empty when
// the peer is no longer listed. The first match is the one to dial, while the hosts of all matches
// are remembered as known addresses.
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
            // A link-local address means nothing without its interface: "fe80::1" seen on
            // interface 4 is stored as "fe80::1%4". An address that already has a "%" is kept as
            // it is.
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
    if (peer_ && !channels_.current())
        setState(peerEndpoint_ ? State::connecting : State::searching);
}

void PeerLink::connectIfNeeded() {
    if (!peer_)
        return;
    // Only one side of a pair dials, so two crossing attempts never replace each other.
    if (!sortsBefore(identity_.id, peer_->id))
        return;
    if (channels_.current() || channels_.dialing() || resolving_ ||
        (!peerEndpoint_ && known_.hosts.isEmpty()))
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
    // The retries are spent in the close handler set by dial(), and stop() sets them to zero, so a
    // setPeer() that changes the peer after this call cancels them.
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
    // A lookup cannot be called off, and the network outlives the link: the answer may come
    // after the link is gone.
    QPointer<PeerLink> self(this);
    const QString peerId = peer_->id;
    network_.resolve(host, [self, peerId, host, port](const QStringList& addresses,
                                                      const std::optional<NetError>&) {
        if (!self)
            return;
        self->resolving_ = false;
        // Found by discovery or connected meanwhile, or another peer by now.
        if (!self->peer_ || self->peer_->id != peerId || self->channels_.current() ||
            self->channels_.dialing() || self->peerEndpoint_ || addresses.isEmpty())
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
    qCDebug(lcLink).noquote() << "dialing" << endpoint.host << endpoint.port
                              << (byAddress ? "(known address)" : "(found by discovery)");
    dialSearchingSince_ = searchingSince_;
    const std::shared_ptr<Channel> channel = Channel::create(std::move(connection));
    channels_.dial(channel, byAddress, endpoint.host,
                   byAddress ? std::optional(milliseconds(intervals_.addressAttemptLimit))
                             : std::nullopt);
    setState(State::connecting);
    channel->start();
}

void PeerLink::channelClosed(bool failedAddressDial) {
    updateIdleState();
    // A failed dial by address is no end of the search: discovery still restarts on time.
    if (failedAddressDial && state_ == State::searching && dialSearchingSince_)
        searchingSince_ = dialSearchingSince_;
    if (failedAddressDial && !channels_.current() && quickRetries_ > 0) {
        --quickRetries_;
        QTimer::singleShot(100, this, [this] {
            if (channels_.current() || channels_.dialing())
                return;
            lastAttempt_ = -std::numeric_limits<double>::infinity();
            connectIfNeeded();
        });
    }
}

std::uint16_t PeerLink::listeningPort() const {
    return services_.port();
}

// Replaces the list without calling onKnownAddressesChanged, as the caller already has it. It
// starts no dial by itself.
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

void PeerLink::greet(const std::shared_ptr<Channel>& channel, bool replaced) {
    lastSeen_ = clock_.now();
    // What the previous connection announced does not carry over.
    peerExtensions_.clear();
    channel->send(msg::Hello{identity_.name});
    channel->send(msg::Extensions{extensions_});
    setState(State::connected);
    if (replaced && channels_.current() == channel)
        Q_EMIT channelReplaced();
}

void PeerLink::handleChannelMessage(const Message& message) {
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
    return channels_.current() ? peerExtensions_ : none;
}

bool PeerLink::peerSpeaks(const QString& extension) const {
    return peerExtensions().contains(extension);
}

bool PeerLink::send(const Message& message) {
    const std::shared_ptr<Channel>& channel = channels_.current();
    if (!channel)
        return false;
    if (const std::optional<QString> extension = MessageCodec::extensionOf(message);
        extension && !peerSpeaks(*extension))
        return false;
    channel->send(message);
    return true;
}

void PeerLink::onTick() {
    if (const std::shared_ptr<Channel> channel = channels_.current()) {
        if (clock_.now() - lastSeen_ > intervals_.silenceLimit) {
            // Its close handler clears it and settles the state.
            qCInfo(lcLink) << "peer silent for more than" << intervals_.silenceLimit
                           << "s; dropped";
            channel->close();
        } else {
            channel->send(msg::Ping{});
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
    peerEndpoint_.reset();
    if (state_ == State::searching)
        searchingSince_ = clock_.now();
    services_.restart();
    updateIdleState();
}

void PeerLink::handlePath(const PathMonitor::Path& path) {
    const QString current = signature(path);
    // The first report has nothing to be compared with and only sets the baseline. A lost path is
    // recorded without a restart, so when the same network returns its text differs from the last
    // one and discovery restarts then.
    const bool changed = lastPathSignature_ && *lastPathSignature_ != current;
    lastPathSignature_ = current;
    if (changed && path.satisfied) {
        qCInfo(lcLink).noquote() << "network changed:" << current;
        restartDiscovery();
    }
}

} // namespace tw
