#pragma once

#include "deviceidentity.h"
#include "linkservices.h"
#include "pairedpeer.h"
#include "pathmonitor.h"
#include "peerchannels.h"
#include "wakemonitor.h"

#include "core/channel.h"
#include "core/clock.h"
#include "core/discovery.h"
#include "core/endpoint.h"
#include "core/message.h"
#include "core/network.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace tw {

// Keeps one encrypted connection to the paired peer for as long as both run: advertises
// this device's session service, finds the peer's by the id in its TXT record, connects
// (only the side with the smaller identifier dials) or accepts, greets with hello, pings
// every second, drops a connection silent for more than four seconds and reconnects.
class PeerLink : public QObject {
    Q_OBJECT

  public:
    enum class State { unpaired, searching, connecting, connected };
    Q_ENUM(State)

    // Seconds. Tests shorten them; the product keeps the defaults.
    struct Intervals {
        double tick = 1.0;
        double silenceLimit = 4.0;
        double attemptSpacing = 2.0;
        double searchRestart = 10.0;
        double retryDelay = 3.0;
        double wakeDelay = 2.0;
        // A dial to a stored address that is not ready by then is given up, so that a
        // silent address does not hold back the next attempt for minutes of TCP retries.
        double addressAttemptLimit = 5.0;
    };

    // Where the peer was last seen or reached, for when discovery cannot find it: host names
    // or numeric addresses (link-local IPv6 with "%interface"), and the port of its link.
    struct KnownAddresses {
        QStringList hosts;
        std::uint16_t port = 0;
        bool operator==(const KnownAddresses&) const = default;
    };
    static constexpr int maxKnownAddresses = 8;

    // The services passed in must outlive the link. The path monitor is started here and
    // cancelled when the link goes.
    PeerLink(DeviceIdentity identity, Network& network, Discovery& discovery,
             PathMonitor& pathMonitor, WakeMonitor& wakeMonitor, const Clock& clock,
             Intervals intervals, QObject* parent = nullptr);
    PeerLink(DeviceIdentity identity, Network& network, Discovery& discovery,
             PathMonitor& pathMonitor, WakeMonitor& wakeMonitor, const Clock& clock,
             QObject* parent = nullptr);
    ~PeerLink() override;

    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    std::function<void(State)> onStateChanged;
    // Every message of the current channel except ping.
    std::function<void(const Message&)> onMessage;

    using ExtensionList = std::map<QString, std::uint32_t>;
    // What this side announces right after hello on every adopted channel.
    void setExtensions(ExtensionList extensions) { extensions_ = std::move(extensions); }
    // What the peer announced on the current channel; empty until it does, and after it
    // goes. A peer that announces nothing speaks only the fifteen cases.
    const ExtensionList& peerExtensions() const;
    bool peerSpeaks(const QString& extension) const;
    // Sends on the current channel, except a message of an extension the peer has not
    // announced, or when there is no channel. True when it went out.
    bool send(const Message& message);

    void setPeer(const std::optional<PairedPeer>& peer);
    // The port this link's listener takes while it is free (0: any); before setPeer.
    void setListenPort(std::uint16_t port);
    // The port the listener really has, 0 while none runs.
    std::uint16_t listeningPort() const;
    // Addresses of the current peer from an earlier run or from pairing. While discovery has
    // not found the peer, the dialing side dials these in turn.
    void setKnownAddresses(const KnownAddresses& known);
    const KnownAddresses& knownAddresses() const { return known_; }
    // Dials now rather than at the next tick: right after pairing the address is known, and
    // the peer's listener may be a moment behind, so a refused dial is retried a few times
    // at short spacing.
    void connectNow();

    State state() const { return state_; }
    // The adopted connection the owner sends on; empty unless connected.
    const std::shared_ptr<Channel>& channel() const { return channels_.current(); }
    const std::optional<PairedPeer>& peer() const { return peer_; }
    const DeviceIdentity& identity() const { return identity_; }
    // Clock time at which the current channel was adopted or last delivered a message.
    double lastSeen() const { return lastSeen_; }
    // The peer's service from the last browse results, if it was among them.
    const std::optional<Endpoint>& peerEndpoint() const { return peerEndpoint_; }

    // Stable text for a path report; only ever compared with the previous one.
    static QString signature(const PathMonitor::Path& path);

  Q_SIGNALS:
    // A newer ready connection took the place of the current one. The state stays
    // connected, so without this the owner could not tell that the peer started afresh
    // (and, for one, forgot who had control).
    void channelReplaced();
    // The peer was seen at other addresses than the known ones (the owner keeps them).
    void knownAddressesChanged(const tw::PeerLink::KnownAddresses& known);
    // The peer announced its extensions on the current channel.
    void peerExtensionsChanged();

  private:
    void setState(State state);
    void stop();
    void handleResults(const QList<BrowseResult>& results);
    void greet(const std::shared_ptr<Channel>& channel, bool replaced);
    void channelClosed(bool failedAddressDial);
    void handleChannelMessage(const Message& message);
    void updateIdleState();
    void connectIfNeeded();
    void dial(const Endpoint& endpoint, bool byAddress);
    void dialKnownAddress();
    void seenAt(const QStringList& hosts, std::optional<std::uint16_t> port, bool replace);
    void onTick();
    void restartDiscovery();
    void handlePath(const PathMonitor::Path& path);
    int milliseconds(double seconds) const;

    const DeviceIdentity identity_;
    Network& network_;
    PathMonitor& pathMonitor_;
    WakeMonitor& wakeMonitor_;
    const Clock& clock_;
    const Intervals intervals_;

    State state_ = State::unpaired;
    std::optional<PairedPeer> peer_;
    LinkServices services_;
    PeerChannels channels_;
    std::optional<Endpoint> peerEndpoint_;
    double lastSeen_ = 0;
    double lastAttempt_ = -std::numeric_limits<double>::infinity();
    QTimer tick_;
    std::optional<double> searchingSince_;
    // When the search the dial in progress interrupted began.
    std::optional<double> dialSearchingSince_;
    std::optional<QString> lastPathSignature_;
    std::uint16_t listenPort_ = 0;
    KnownAddresses known_;
    int nextKnown_ = 0;
    // Quick retries left of a dial by address started by connectNow.
    int quickRetries_ = 0;
    // A host name of the known addresses is being resolved for a dial.
    bool resolving_ = false;
    ExtensionList extensions_;
    ExtensionList peerExtensions_;
};

} // namespace tw
