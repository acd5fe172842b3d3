/*
 * Runs one pairing attempt on the side that shows the code. start() opens a listener keyed by the
 * code, advertises it and arms the expiry timer; each accepted connection becomes a channel whose
 * messages go to handleMessage(). A usable request, too many failed handshakes or the timer ends
 * the attempt through stop(), and only then is the matching callback run. finished_ is never
 * cleared, so later events are dropped and a stopped host cannot start again.
 */
#include "pairinghost.h"

#include "core/logging.h"
#include "core/pairingcode.h"
#include "core/pairingcrypto.h"
#include "core/peername.h"
#include "core/transport.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tw {

namespace {

// A negative lifetime becomes 0 ms, so the code expires as soon as the event loop runs the timer.
qint64 toMilliseconds(double seconds) {
    return std::llround(std::max(0.0, seconds) * 1000.0);
}

} // namespace

PairingHost::PairingHost(DeviceIdentity identity, Network& network, Discovery& discovery,
                         double lifetime, std::optional<QString> code, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), network_(network), discovery_(discovery),
      code_(code ? *code : PairingCode::generate()),
      deadline_(toMilliseconds(lifetime), Qt::PreciseTimer),
      expiresAt_(QDateTime::currentDateTimeUtc().addMSecs(toMilliseconds(lifetime))) {
    // Precise: a coarse timer may fire seconds early on a two-minute interval, while the
    // panel still counts down.
    expiry_.setSingleShot(true);
    expiry_.setTimerType(Qt::PreciseTimer);
    connect(&expiry_, &QTimer::timeout, this, &PairingHost::expire);
}

PairingHost::~PairingHost() {
    // Callbacks are not called from here; stop() only tears down and closes leftovers later.
    onPaired = nullptr;
    onExpired = nullptr;
    onWithdrawn = nullptr;
    stop();
}

std::uint16_t PairingHost::port() const {
    return listener_ ? listener_->port() : 0;
}

std::optional<NetError> PairingHost::start() {
    if (started_ || finished_)
        return std::nullopt;

    NetError error;
    listener_ = network_.listenerOn(Transport::pairingParameters(code_), preferredPort_, &error);
    if (!listener_) {
        qCWarning(lcPairing).noquote() << "cannot listen for pairing:" << error.description;
        return error;
    }
    // Set only once there is a listener, so start() can be tried again after a failure.
    started_ = true;

    // The handlers hold a guarded pointer because they may be called after the host is gone; a
    // connection that arrives then is cancelled.
    QPointer<PairingHost> self(this);
    listener_->setNewConnectionHandler([self](std::unique_ptr<Connection> connection) {
        if (self)
            self->accept(std::move(connection));
        else
            connection->cancel();
    });
    listener_->setHandshakeFailureHandler([self] {
        if (self)
            self->handshakeFailed();
    });
    listener_->start();

    // Advertised with the port the listener reports, which need not be the preferred one.
    advertiser_ = discovery_.advertiser(identity_.name, Transport::pairingServiceType,
                                        listener_->port(), {{QStringLiteral("id"), identity_.id}});
    advertiser_->start();

    // The lifetime counts from construction, not from here: with 120 s and a start() 5 s later,
    // the timer runs for about 115 s.
    expiry_.start(static_cast<int>(std::max<qint64>(0, deadline_.remainingTime())));
    qCInfo(lcPairing) << "pairing started, listening on port" << listener_->port();
    return std::nullopt;
}

void PairingHost::stop() {
    if (finished_)
        return;
    // Set before the teardown, so that an event arriving during it returns early.
    finished_ = true;
    expiry_.stop();
    if (advertiser_) {
        advertiser_->setStateHandler({});
        advertiser_->cancel();
        advertiser_.reset();
    }
    if (listener_) {
        listener_->setNewConnectionHandler({});
        listener_->setHandshakeFailureHandler({});
        listener_->cancel();
        listener_.reset();
    }

    // The channels move out of the map into the timer's list, which keeps them alive until closed;
    // their onClose then finds nothing to erase.
    std::vector<std::shared_ptr<Channel>> leftovers;
    for (auto& [key, channel] : channels_)
        leftovers.push_back(std::move(channel));
    channels_.clear();
    if (leftovers.empty())
        return;
    // Not tied to the host: the channels keep themselves alive until closed, and must be
    // closed even when the owner drops the host right after this.
    QTimer::singleShot(closeDelayMs, Qt::PreciseTimer, [leftovers = std::move(leftovers)] {
        for (const auto& channel : leftovers)
            channel->close();
    });
}

void PairingHost::accept(std::unique_ptr<Connection> connection) {
    if (finished_) {
        connection->cancel();
        return;
    }
    auto channel = Channel::create(std::move(connection));
    // The handlers capture the bare address as a map key. Capturing the shared pointer would make
    // the channel own itself and never be freed.
    const Channel* key = channel.get();
    channels_.emplace(key, channel);

    QPointer<PairingHost> self(this);
    channel->onMessage = [self, key](const Message& message) {
        if (self)
            self->handleMessage(key, message);
    };
    channel->onClose = [self, key](const std::optional<NetError>&) {
        if (self)
            self->channels_.erase(key);
    };
    channel->start();
}

void PairingHost::handleMessage(const Channel* source, const Message& message) {
    if (finished_)
        return;
    const auto* request = std::get_if<msg::PairRequest>(&message);
    // Other messages, and a request carrying this device's own id, are ignored; the channel stays
    // open.
    if (!request || request->id == identity_.id)
        return;
    const auto found = channels_.find(source);
    if (found == channels_.end())
        return;
    // A shared copy, because closing the channel or stop() can take it out of the map while it is
    // still in use here.
    const std::shared_ptr<Channel> channel = found->second;

    // Each request gets its own key pair, whose public half goes back in the answer so that the
    // joiner can derive its key.
    const auto keys = PairingCrypto::KeyPair::generate();
    const auto derived = PairingCrypto::deriveSessionKey(keys, request->publicKey, code_,
                                                         {identity_.id, request->id});
    if (!derived.key) {
        // Only this connection is bad; the code stays valid for the next joiner.
        qCWarning(lcPairing) << "pairing request with an unusable public key; closed";
        channel->close();
        return;
    }

    channel->send(msg::PairAccept{identity_.id, identity_.name, keys.publicKey()});
    const PairedPeer peer{request->id, PeerName::sanitized(request->name), *derived.key};
    pairedFrom_ = channel->remoteAddress();
    qCInfo(lcPairing).noquote() << "paired with" << peer.name;
    stop();
    // Last: the owner may drop the host from inside the callback.
    if (auto paired = onPaired)
        paired(peer);
}

void PairingHost::handshakeFailed() {
    if (finished_)
        return;
    ++failedHandshakes_;
    // With a limit of 20, the 19th failure still returns here and the 20th withdraws the code.
    if (failedHandshakes_ < maxFailedHandshakes)
        return;
    qCWarning(lcPairing) << "code withdrawn after" << failedHandshakes_ << "failed handshakes";
    stop();
    // Runs a local copy, so the function outlives the host if the owner drops it from inside.
    if (auto withdrawn = onWithdrawn)
        withdrawn();
}

void PairingHost::expire() {
    if (finished_)
        return;
    qCInfo(lcPairing) << "pairing code expired";
    stop();
    if (auto expired = onExpired)
        expired();
}

} // namespace tw
