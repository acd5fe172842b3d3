/*
 * Lists the hosts that are offering to pair and runs one join attempt at a time. Browse results
 * are filtered and sorted for onHostsChanged. join() dials a listed host at once, joinAddress()
 * looks up a typed address first, and both go on through dialHost(). When the channel is ready the
 * request is sent, handleAnswer() checks the reply, and finish() reports a peer or an error. The
 * attempt's done flag lets only the first outcome through; an attempt that is replaced or stopped
 * ends without a report.
 */
#include "pairingjoiner.h"

#include "core/channel.h"
#include "core/logging.h"
#include "core/pairingcrypto.h"
#include "core/peername.h"
#include "core/transport.h"

#include <QMetaEnum>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw {

// State of one attempt. The channel is null until dialHost() runs, which for a typed address is
// after the lookup; ready tells a connection that never came up from one that closed later.
struct PairingJoiner::Attempt {
    Host host;
    QString code;
    PairingCrypto::KeyPair keys;
    std::shared_ptr<Channel> channel;
    Completion completion;
    bool byAddress = false;
    bool ready = false;
    bool done = false;
};

PairingJoiner::PairingJoiner(DeviceIdentity identity, Network& network, Discovery& discovery,
                             double timeLimit, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), network_(network), discovery_(discovery),
      timeLimit_(timeLimit) {}

PairingJoiner::~PairingJoiner() {
    onHostsChanged = nullptr;
    if (browser_) {
        browser_->setResultsHandler({});
        browser_->cancel();
    }
    abandonAttempt();
}

void PairingJoiner::startBrowsing() {
    // A second call changes nothing while browsing; after stop() the browser is gone and browsing
    // can start again.
    if (browser_)
        return;
    browser_ = discovery_.browser(Transport::pairingServiceType);
    QPointer<PairingJoiner> self(this);
    browser_->setResultsHandler([self](const QList<BrowseResult>& results) {
        if (self)
            self->handleResults(results);
    });
    browser_->start();
}

void PairingJoiner::stop() {
    if (browser_) {
        browser_->setResultsHandler({});
        browser_->cancel();
        browser_.reset();
    }
    abandonAttempt();
    // The empty list is reported even when no browsing was running, and last, since the owner may
    // drop the joiner from inside.
    if (auto changed = onHostsChanged)
        changed({});
}

void PairingJoiner::handleResults(const QList<BrowseResult>& results) {
    QList<Host> hosts;
    for (const auto& result : results) {
        if (!result.txt)
            continue;
        const auto id = result.txt->constFind(QStringLiteral("id"));
        // A service without an id is left out because handleAnswer() compares the answer's id with
        // it; this device's own service is left out too.
        if (id == result.txt->constEnd() || *id == identity_.id)
            continue;
        hosts.append(Host{*id, PeerName::sanitized(result.endpoint.name), result.endpoint});
    }
    // Plain code-unit order, not the locale's: "Alpha" < "Zulu" < "alpha".
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const Host& a, const Host& b) { return a.name < b.name; });
    if (auto changed = onHostsChanged)
        changed(hosts);
}

void PairingJoiner::abandonAttempt() {
    if (!attempt_)
        return;
    // Moved to a local first: attempt_ is already empty should closing the channel lead back here,
    // and the attempt lives until the end of this function.
    const auto attempt = std::move(attempt_);
    attempt_.reset();
    attempt->done = true;
    if (attempt->channel) {
        attempt->channel->onClose = nullptr;
        attempt->channel->close();
    }
}

void PairingJoiner::join(const Host& host, const QString& code, Completion completion) {
    dialHost(begin(host, code, std::move(completion), false));
}

void PairingJoiner::joinAddress(const PeerAddress& address, const QString& code,
                                Completion completion) {
    // The id stays empty because a typed address does not tell it; the address stands in as the
    // name until the answer brings the real one.
    const Host host{QString(), address.host,
                    Endpoint{address.host, Transport::pairingServiceType, QString(), address.port}};
    const std::shared_ptr<Attempt> attempt = begin(host, code, std::move(completion), true);
    QPointer<PairingJoiner> self(this);
    // Held weakly, so a pending lookup does not keep an abandoned attempt alive; its late answer
    // is then dropped.
    const std::weak_ptr<Attempt> weak = attempt;
    network_.resolve(address.host,
                     [self, weak](const QStringList& addresses, const std::optional<NetError>&) {
                         const auto current = weak.lock();
                         if (!self || !current || current->done)
                             return;
                         if (addresses.isEmpty()) {
                             self->finish(current, PairingError::notFound);
                             return;
                         }
                         // IPv4 comes first; a name that gives several is tried at its first.
                         current->host.endpoint.host = addresses.first();
                         self->dialHost(current);
                     });
}

std::shared_ptr<PairingJoiner::Attempt>
PairingJoiner::begin(const Host& host, const QString& code, Completion completion, bool byAddress) {
    // Replaces a running attempt silently: the completion of the earlier one is never called.
    abandonAttempt();
    qCInfo(lcPairing).noquote() << "pairing started with" << host.name
                                << (byAddress ? "by address" : "found by discovery");
    auto attempt = std::make_shared<Attempt>(Attempt{host, code, PairingCrypto::KeyPair::generate(),
                                                     nullptr, std::move(completion), byAddress});
    attempt_ = attempt;
    // The time limit covers a name lookup too.
    const std::weak_ptr<Attempt> weak = attempt;
    // Seconds to whole milliseconds: 2.5 gives 2500, and a negative limit gives 0.
    const auto limit = static_cast<int>(std::llround(std::max(0.0, timeLimit_) * 1000.0));
    // The timer is not cancelled when the attempt ends; it then finds the attempt gone, or already
    // done and ignored by finish().
    QTimer::singleShot(limit, Qt::PreciseTimer, this, [this, weak] {
        if (const auto current = weak.lock())
            finish(current, PairingError::timeout);
    });
    return attempt;
}

void PairingJoiner::dialHost(const std::shared_ptr<Attempt>& attempt) {
    auto connection =
        network_.connection(attempt->host.endpoint, Transport::pairingParameters(attempt->code));
    auto channel = Channel::create(std::move(connection));
    attempt->channel = channel;

    QPointer<PairingJoiner> self(this);
    // The attempt owns the channel, so the channel's handlers must hold the attempt weakly; a
    // strong pointer would keep both alive in a cycle.
    const std::weak_ptr<Attempt> weak = attempt;
    channel->onReady = [self, weak] {
        const auto current = weak.lock();
        if (!self || !current || current->done)
            return;
        // From here on a close counts as rejected, for a typed address too.
        current->ready = true;
        current->channel->send(
            msg::PairRequest{self->identity_.id, self->identity_.name, current->keys.publicKey()});
    };
    channel->onMessage = [self, weak](const Message& message) {
        const auto current = weak.lock();
        if (self && current)
            self->handleAnswer(current, message);
    };
    channel->onClose = [self, weak](const std::optional<NetError>& error) {
        const auto current = weak.lock();
        if (!self || !current)
            return;
        // The default for a close before any answer. By address, connectionRefused before the
        // channel was ready gives refused instead; the same error for a host found by discovery
        // stays rejected.
        PairingError reason = PairingError::rejected;
        // A typed address may be wrong: say so, rather than blame the code.
        if (current->byAddress && !current->ready && error) {
            if (error->code == NetError::connectionRefused)
                reason = PairingError::refused;
            else if (error->code == NetError::networkError ||
                     error->code == NetError::socketTimeout)
                reason = PairingError::unreachable;
        }
        self->finish(current, reason);
    };
    channel->start();
}

void PairingJoiner::handleAnswer(const std::shared_ptr<Attempt>& attempt, const Message& message) {
    const auto* accept = std::get_if<msg::PairAccept>(&message);
    // Only the host the user chose may answer: anything else listening under the code's key
    // must not end up as the stored peer.
    // By address the host's id is learnt here; this device's own never becomes the peer.
    const bool fromChosen = accept && (attempt->byAddress ? accept->id != identity_.id
                                                          : accept->id == attempt->host.id);
    // A message of any other type fails the attempt as well, rather than being skipped.
    if (!fromChosen) {
        finish(attempt, PairingError::protocolError);
        return;
    }
    // Uses the key pair made in begin(), whose public half went out in the request; the ids go in
    // as own first, then the host's.
    const auto derived = PairingCrypto::deriveSessionKey(attempt->keys, accept->publicKey,
                                                         attempt->code, {identity_.id, accept->id});
    if (!derived.key) {
        finish(attempt, PairingError::protocolError);
        return;
    }
    finish(attempt, PairedPeer{accept->id, PeerName::sanitized(accept->name), *derived.key});
}

// Takes the pointer by value, so the attempt survives the reset of attempt_ and whatever the
// completion does.
void PairingJoiner::finish(std::shared_ptr<Attempt> attempt, const Result& result) {
    if (attempt->done)
        return;
    // Set before the channel closes and the completion runs, so neither can bring a second result.
    attempt->done = true;
    if (attempt_ == attempt)
        attempt_.reset();
    if (attempt->channel) {
        attempt->channel->onClose = nullptr;
        attempt->channel->close();
    }
    if (const auto* error = std::get_if<PairingError>(&result))
        qCWarning(lcPairing) << "pairing failed:"
                             << QMetaEnum::fromType<PairingError>().valueToKey(
                                    static_cast<int>(*error));
    else
        qCInfo(lcPairing).noquote() << "paired with" << std::get<PairedPeer>(result).name;
    // Last: the owner may start a new attempt or drop the joiner from inside.
    if (auto completion = std::move(attempt->completion))
        completion(result);
}

} // namespace tw
