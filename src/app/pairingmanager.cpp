#include "pairingmanager.h"

#include "appstate.h"
#include "notice.h"

#include "core/pairingcode.h"
#include "link/pairinghost.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QString errorText(PairingJoiner::PairingError error) {
    switch (error) {
    case PairingJoiner::PairingError::rejected:
        return AppState::translatedText(AppState::errorRejected);
    case PairingJoiner::PairingError::timeout:
        return AppState::translatedText(AppState::errorTimeout);
    case PairingJoiner::PairingError::protocolError:
        return AppState::translatedText(AppState::errorProtocol);
    case PairingJoiner::PairingError::notFound:
    case PairingJoiner::PairingError::refused:
    case PairingJoiner::PairingError::unreachable:
        // Only joins by address end so; they are worded with the address.
        return AppState::translatedText(AppState::errorRejected);
    }
    return AppState::translatedText(AppState::errorProtocol);
}

QString addressErrorText(PairingJoiner::PairingError error, const QString& address) {
    switch (error) {
    case PairingJoiner::PairingError::notFound:
        return AppState::translatedText(AppState::errorAddressNotFound).arg(address);
    case PairingJoiner::PairingError::refused:
        return AppState::translatedText(AppState::errorAddressRefused).arg(address);
    case PairingJoiner::PairingError::unreachable:
        return AppState::translatedText(AppState::errorAddressUnreachable).arg(address);
    case PairingJoiner::PairingError::timeout:
        return AppState::translatedText(AppState::errorAddressTimeout).arg(address);
    case PairingJoiner::PairingError::rejected:
    case PairingJoiner::PairingError::protocolError:
        return errorText(error);
    }
    return errorText(error);
}

} // namespace

PairingManager::PairingManager(Services services, Intervals intervals, QObject* parent)
    : QObject(parent), services_(services), intervals_(intervals),
      linkPort_(portSetting(AppState::linkPortKey, AppState::defaultLinkPort)),
      pairingPortSetting_(portSetting(AppState::pairingPortKey, AppState::defaultPairingPort)) {
    services_.link.setListenPort(linkPort_);
    connect(&services_.link, &PeerLink::knownAddressesChanged, this,
            [this](const PeerLink::KnownAddresses& known) { saveKnownAddresses(known); });
    services_.joiner.onHostsChanged = [this](const QList<PairingJoiner::Host>& hosts) {
        setHosts(hosts);
    };
}

PairingManager::~PairingManager() {
    services_.joiner.onHostsChanged = {};
}

// ---- The peer ---------------------------------------------------------------------------

void PairingManager::loadPeer() {
    QPointer<PairingManager> self(this);
    PairedPeer::load(services_.keychain, [self](const std::optional<PairedPeer>& peer) {
        if (self)
            self->peerLoaded(peer);
    });
}

void PairingManager::peerLoaded(const std::optional<PairedPeer>& peer) {
    if (peerLoaded_)
        return;
    peerLoaded_ = true;
    // Paired while the keyring was still answering: that pairing is the newer one.
    if (!peer_) {
        adoptingStoredPeer_ = true;
        setPeer(peer, false);
        adoptingStoredPeer_ = false;
    }
    Q_EMIT peerLoadedChanged();
}

void PairingManager::setPeer(const std::optional<PairedPeer>& peer, bool store) {
    const bool samePeer = peer && peer_ && peer->id == peer_->id;
    setPeerValue(peer);
    if (store)
        storePeer(peer);
    services_.link.setPeer(peer);
    if (!peer)
        saveKnownAddresses(std::nullopt);
    else if (!samePeer)
        services_.link.setKnownAddresses(loadKnownAddresses(peer->id));
    if (peer) {
        cancelCode();
        services_.joiner.stop();
        setJoining(false);
    } else {
        services_.joiner.startBrowsing();
    }
}

void PairingManager::renamePeer(const QString& name) {
    if (!peer_ || peer_->name == name)
        return;
    PairedPeer renamed = *peer_;
    renamed.name = name;
    setPeerValue(renamed);
    storePeer(renamed);
}

void PairingManager::storePeer(const std::optional<PairedPeer>& peer) {
    // Only the answer to the latest write tells what the keyring holds.
    const quint64 write = ++peerWrites_;
    QPointer<PairingManager> self(this);
    PairedPeer::save(services_.keychain, peer,
                     [self, write, stored = peer.has_value()](const std::optional<QString>& error) {
                         if (self && self->peerWrites_ == write)
                             self->peerStored(stored, error);
                     });
}

void PairingManager::peerStored(bool stored, const std::optional<QString>& error) {
    if (stored && error) {
        // The pairing still holds for this run; the user learns it will not survive a restart.
        // Paired, the panel shows the control section: the notice is where this is seen.
        services_.notice.set(AppState::translatedText(AppState::errorStorePeer) + *error);
        return;
    }
    // Stored, or no peer left to store: an earlier failure no longer holds.
    services_.notice.clearIfStartsWith(AppState::translatedText(AppState::errorStorePeer));
}

// A value that is not a port number is ignored: the default serves.
std::uint16_t PairingManager::portSetting(const QString& key, std::uint16_t fallback) const {
    const QVariant value = services_.settings.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int port = value.toString().trimmed().toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : fallback;
}

// Entries that are not host names or addresses are skipped, never dialed.
PeerLink::KnownAddresses PairingManager::loadKnownAddresses(const QString& peerId) {
    QSettings& settings = services_.settings;
    settings.beginGroup(AppState::knownAddressesGroup);
    PeerLink::KnownAddresses known;
    if (settings.value(QStringLiteral("id")).toString() == peerId) {
        for (const QString& host : settings.value(QStringLiteral("hosts")).toStringList()) {
            if (PeerAddress::fromHost(host, 0) && !known.hosts.contains(host))
                known.hosts << host;
        }
        bool ok = false;
        const int port = settings.value(QStringLiteral("port")).toInt(&ok);
        known.port = ok && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    }
    settings.endGroup();
    return known;
}

void PairingManager::saveKnownAddresses(const std::optional<PeerLink::KnownAddresses>& known) {
    QSettings& settings = services_.settings;
    if (!known || !peer_) {
        settings.remove(AppState::knownAddressesGroup);
        return;
    }
    settings.beginGroup(AppState::knownAddressesGroup);
    settings.setValue(QStringLiteral("id"), peer_->id);
    settings.setValue(QStringLiteral("hosts"), known->hosts);
    settings.setValue(QStringLiteral("port"), static_cast<int>(known->port));
    settings.endGroup();
}

void PairingManager::rememberAddress(const QString& host) {
    const PeerLink::KnownAddresses known{{host}, linkPort_};
    services_.link.setKnownAddresses(known);
    saveKnownAddresses(known);
}

// ---- The code shown here -----------------------------------------------------------------

void PairingManager::showCode() {
    cancelCode();
    setError(std::nullopt);

    auto host = std::make_unique<PairingHost>(services_.identity, services_.network,
                                              services_.discovery, intervals_.pairingCodeLifetime);
    host->setPreferredPort(pairingPortSetting_);
    // The host reports only before it stops, and it stops before it leaves this part, by
    // cancelCode or with it.
    const PairingHost* hostKey = host.get();
    host->onPaired = [this, hostKey](const PairedPeer& peer) {
        std::optional<QString> from;
        if (host_.get() == hostKey)
            from = host_->pairedFrom();
        pairingSucceeded(peer);
        // Where the joiner came from: the link can dial it there if discovery cannot.
        if (from && peer_ && peer_->id == peer.id &&
            services_.link.knownAddresses().hosts.isEmpty()) {
            rememberAddress(*from);
            services_.link.connectNow();
        }
    };
    host->onExpired = [this] { cancelCode(); };
    host->onWithdrawn = [this] {
        cancelCode();
        setError(AppState::translatedText(AppState::errorWithdrawn));
    };
    if (const std::optional<NetError> error = host->start()) {
        setError(AppState::translatedText(AppState::errorPairingStart) + error->description);
        return;
    }
    host_ = std::move(host);
    setCode(host_->code(), host_->expiresAt());
    addresses_ = services_.network.localAddresses();
    port_ = host_->port();
    Q_EMIT addressesChanged();
}

void PairingManager::cancelCode() {
    if (host_) {
        host_->stop();
        // This may run inside one of the host's own reports: let it return first.
        host_.release()->deleteLater();
    }
    setCode(std::nullopt, std::nullopt);
    if (!addresses_.isEmpty() || port_ != 0) {
        addresses_.clear();
        port_ = 0;
        Q_EMIT addressesChanged();
    }
}

// ---- Joining another machine's code ------------------------------------------------------

void PairingManager::joinHostWithId(const QString& hostId, const QString& code) {
    const auto found =
        std::find_if(hosts_.cbegin(), hosts_.cend(),
                     [&](const PairingJoiner::Host& host) { return host.id == hostId; });
    if (found == hosts_.cend())
        return;
    join(*found, code);
}

void PairingManager::join(const PairingJoiner::Host& host, const QString& code) {
    startJoin(code, [this, host, code](PairingJoiner::Completion completion) {
        joiningAddress_.reset();
        joiningHost_ = host.endpoint.host;
        // A link-local address is dialed through the interface it was seen on.
        if (joiningHost_->startsWith(QStringLiteral("fe80:"), Qt::CaseInsensitive) &&
            !joiningHost_->contains(QLatin1Char('%')) && host.endpoint.interfaceIndex >= 0)
            *joiningHost_ += QLatin1Char('%') + QString::number(host.endpoint.interfaceIndex);
        services_.joiner.join(host, PairingCode::normalize(code), std::move(completion));
    });
}

void PairingManager::joinAddress(const QString& text, const QString& code) {
    const std::variant<PeerAddress, PeerAddress::Problem> parsed = PeerAddress::parse(
        text, pairingPortSetting_ != 0 ? pairingPortSetting_ : AppState::defaultPairingPort);
    if (const auto* problem = std::get_if<PeerAddress::Problem>(&parsed)) {
        switch (*problem) {
        case PeerAddress::Problem::empty:
        case PeerAddress::Problem::malformed:
            setError(AppState::translatedText(AppState::errorAddressMalformed));
            return;
        case PeerAddress::Problem::badPort:
            setError(AppState::translatedText(AppState::errorAddressPort));
            return;
        case PeerAddress::Problem::missingScope:
            setError(AppState::translatedText(AppState::errorAddressScope));
            return;
        }
        return;
    }
    const PeerAddress address = std::get<PeerAddress>(parsed);
    startJoin(code, [this, address, code](PairingJoiner::Completion completion) {
        joiningAddress_ = address;
        joiningHost_.reset();
        services_.joiner.joinAddress(address, PairingCode::normalize(code), std::move(completion));
    });
}

void PairingManager::startJoin(const QString& code,
                               const std::function<void(PairingJoiner::Completion)>& run) {
    if (!PairingCode::isValid(code)) {
        setError(AppState::translatedText(AppState::errorInvalidCode));
        return;
    }
    setError(std::nullopt);
    setJoining(true);
    QPointer<PairingManager> self(this);
    run([self](const PairingJoiner::Result& result) {
        if (self)
            self->joinFinished(result);
    });
}

void PairingManager::joinFinished(const PairingJoiner::Result& result) {
    // A late result of an attempt overtaken by the shown code's pairing changes nothing.
    if (peer_)
        return;
    setJoining(false);
    const std::optional<PeerAddress> address = std::exchange(joiningAddress_, std::nullopt);
    const std::optional<QString> found = std::exchange(joiningHost_, std::nullopt);
    std::visit(Overloaded{
                   [this, &address, &found](const PairedPeer& peer) {
                       pairingSucceeded(peer);
                       if (!peer_ || peer_->id != peer.id)
                           return;
                       // Paired by address: the link dials there too, as typed, since a name
                       // outlives the address it stands for. Paired with a host discovery
                       // found: its address, so the link need not wait to see it again.
                       if (address)
                           rememberAddress(address->host);
                       else if (found && !found->isEmpty() &&
                                services_.link.knownAddresses().hosts.isEmpty())
                           rememberAddress(*found);
                       services_.link.connectNow();
                   },
                   [this, &address](PairingJoiner::PairingError error) {
                       setError(address ? addressErrorText(error, address->text())
                                        : errorText(error));
                   },
               },
               result);
}

void PairingManager::pairingSucceeded(const PairedPeer& peer) {
    setError(std::nullopt);
    setPeer(peer);
    Q_EMIT paired();
}

void PairingManager::unpair() {
    services_.link.send(msg::Unpair{});
    // Gives the message time to leave before the link is stopped.
    QTimer::singleShot(static_cast<int>(std::lround(intervals_.unpairDelay * 1000.0)), this,
                       [this] { setPeer(std::nullopt); });
}

// ---- Setters that notify only on a change ------------------------------------------------

void PairingManager::setPeerValue(const std::optional<PairedPeer>& peer) {
    if (peer_ == peer)
        return;
    peer_ = peer;
    Q_EMIT peerChanged();
}

void PairingManager::setCode(const std::optional<QString>& code,
                             const std::optional<QDateTime>& expiresAt) {
    // Set together, announced after both hold their new values.
    const bool codeChanged = code_ != code;
    const bool expiryChanged = expiresAt_ != expiresAt;
    code_ = code;
    expiresAt_ = expiresAt;
    if (codeChanged)
        Q_EMIT this->codeChanged();
    if (expiryChanged)
        Q_EMIT expiresAtChanged();
}

void PairingManager::setHosts(const QList<PairingJoiner::Host>& hosts) {
    if (hosts_ == hosts)
        return;
    hosts_ = hosts;
    Q_EMIT hostsChanged();
}

void PairingManager::setJoining(bool joining) {
    if (joining_ == joining)
        return;
    joining_ = joining;
    Q_EMIT joiningChanged();
}

void PairingManager::setError(const std::optional<QString>& error) {
    if (error_ == error)
        return;
    error_ = error;
    Q_EMIT errorChanged();
}

} // namespace tw
