#pragma once

#include "core/discovery.h"
#include "core/network.h"
#include "core/peeraddress.h"
#include "link/deviceidentity.h"
#include "link/keychain.h"
#include "link/pairedpeer.h"
#include "link/pairingjoiner.h"
#include "link/peerlink.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tw {

class Notice;
class PairingHost;

// The paired peer and the ways to get one: the code shown here (a pairing host while it is
// shown), the join of a listed or typed host, unpairing, and the peer's record in the keyring
// with its last known addresses in the settings.
class PairingManager : public QObject {
    Q_OBJECT

  public:
    struct Services {
        const DeviceIdentity& identity;
        QSettings& settings;
        Keychain& keychain;
        Network& network;
        Discovery& discovery;
        PeerLink& link;
        PairingJoiner& joiner;
        Notice& notice;
    };
    // Seconds.
    struct Intervals {
        double unpairDelay;
        double pairingCodeLifetime;
    };

    // Reads the port settings and gives the link its port; the peer is read by loadPeer.
    PairingManager(Services services, Intervals intervals, QObject* parent = nullptr);
    ~PairingManager() override;

    PairingManager(const PairingManager&) = delete;
    PairingManager& operator=(const PairingManager&) = delete;

    const std::optional<PairedPeer>& peer() const { return peer_; }
    const std::optional<QString>& code() const { return code_; }
    const std::optional<QDateTime>& expiresAt() const { return expiresAt_; }
    const QList<PairingJoiner::Host>& hosts() const { return hosts_; }
    bool isJoining() const { return joining_; }
    const std::optional<QString>& error() const { return error_; }
    const QStringList& addresses() const { return addresses_; }
    int port() const { return port_; }
    bool isHostRunning() const { return host_ != nullptr; }
    bool isPeerLoaded() const { return peerLoaded_; }
    bool isAdoptingStoredPeer() const { return adoptingStoredPeer_; }

    // The loaded peer is adopted without writing it back: a stored record that could not be
    // read must not be deleted by the start-up. The keyring may answer late (a locked one
    // only once unlocked); nothing browses or searches until it has.
    void loadPeer();
    // The one place a peer is adopted or removed; store false adopts without writing it back.
    void setPeer(const std::optional<PairedPeer>& peer, bool store = true);
    // The peer's own name, as it announced it; stored.
    void renamePeer(const QString& name);

    void showCode();
    void cancelCode();
    void join(const PairingJoiner::Host& host, const QString& code);
    void joinHostWithId(const QString& hostId, const QString& code);
    void joinAddress(const QString& address, const QString& code);
    void unpair();

  Q_SIGNALS:
    void peerChanged();
    void codeChanged();
    void expiresAtChanged();
    void hostsChanged();
    void joiningChanged();
    void errorChanged();
    void addressesChanged();
    void peerLoadedChanged();
    // A pairing made here, by either side, was adopted.
    void paired();

  private:
    void pairingSucceeded(const PairedPeer& peer);
    void joinFinished(const PairingJoiner::Result& result);
    void storePeer(const std::optional<PairedPeer>& peer);
    void peerStored(bool stored, const std::optional<QString>& error);
    void peerLoaded(const std::optional<PairedPeer>& peer);
    void startJoin(const QString& code, const std::function<void(PairingJoiner::Completion)>& run);
    // The link dials host there from now on, and the settings keep it.
    void rememberAddress(const QString& host);
    PeerLink::KnownAddresses loadKnownAddresses(const QString& peerId);
    void saveKnownAddresses(const std::optional<PeerLink::KnownAddresses>& known);
    std::uint16_t portSetting(const QString& key, std::uint16_t fallback) const;

    void setPeerValue(const std::optional<PairedPeer>& peer);
    void setCode(const std::optional<QString>& code, const std::optional<QDateTime>& expiresAt);
    void setHosts(const QList<PairingJoiner::Host>& hosts);
    void setJoining(bool joining);
    void setError(const std::optional<QString>& error);

    Services services_;
    const Intervals intervals_;

    std::optional<PairedPeer> peer_;
    std::optional<QString> code_;
    std::optional<QDateTime> expiresAt_;
    QList<PairingJoiner::Host> hosts_;
    bool joining_ = false;
    std::optional<QString> error_;
    QStringList addresses_;
    int port_ = 0;
    // The address of the join in progress, when it was given by address.
    std::optional<PeerAddress> joiningAddress_;
    // The numeric address of the discovered host being joined.
    std::optional<QString> joiningHost_;
    std::uint16_t linkPort_;
    std::uint16_t pairingPortSetting_;
    bool peerLoaded_ = false;
    bool adoptingStoredPeer_ = false;
    quint64 peerWrites_ = 0;
    std::unique_ptr<PairingHost> host_;
};

} // namespace tw
