#pragma once

#include "deviceidentity.h"
#include "pairedpeer.h"

#include "core/channel.h"
#include "core/discovery.h"
#include "core/message.h"
#include "core/neterror.h"
#include "core/network.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tw {

// The side of pairing that shows a code: publishes a pairing service keyed by the code,
// answers the first valid pairRequest with pairAccept and reports the new peer. One host
// serves one code; the owner makes a new host for every code it shows.
class PairingHost : public QObject {
    Q_OBJECT

  public:
    static constexpr double codeLifetime = 120.0; // seconds
    // Leftover pairing channels close this long after the host stopped, so that a
    // pairAccept just sent reaches the joiner first.
    static constexpr int closeDelayMs = 2000;
    // Wrong-code handshakes tolerated while one code is shown. An attacker on the LAN
    // could otherwise try thousands of codes a second for the whole lifetime.
    static constexpr int maxFailedHandshakes = 20;

    // The services must outlive the host. With no code given, a fresh one is generated.
    PairingHost(DeviceIdentity identity, Network& network, Discovery& discovery,
                double lifetime = codeLifetime, std::optional<QString> code = std::nullopt,
                QObject* parent = nullptr);
    ~PairingHost() override;

    PairingHost(const PairingHost&) = delete;
    PairingHost& operator=(const PairingHost&) = delete;

    // At most one of the three is called, at most once, and always after the host stopped.
    std::function<void(const PairedPeer&)> onPaired;
    // The code's lifetime ran out before any pairing succeeded.
    std::function<void()> onExpired;
    // Too many wrong codes were tried: the code was withdrawn before its time.
    std::function<void()> onWithdrawn;

    const QString& code() const { return code_; }
    // Wall-clock time of the expiry, for display. The expiry itself runs on a monotonic timer.
    const QDateTime& expiresAt() const { return expiresAt_; }
    bool isFinished() const { return finished_; }
    int failedHandshakes() const { return failedHandshakes_; }
    // Port of the pairing listener while it runs; 0 otherwise.
    std::uint16_t port() const;
    // The port start() takes while it is free (0: any), so a joiner given this machine's
    // address finds it without the port.
    void setPreferredPort(std::uint16_t port) { preferredPort_ = port; }
    // Where the joiner that paired connected from, once paired (if known).
    const std::optional<QString>& pairedFrom() const { return pairedFrom_; }

    // Listens and publishes the pairing service. None on success, else the reason no
    // listener could be made (then nothing runs). Does nothing once started or stopped.
    std::optional<NetError> start();
    // Ends the attempt without a report; safe to call more than once.
    void stop();

  private:
    void accept(std::unique_ptr<Connection> connection);
    void handleMessage(const Channel* source, const Message& message);
    void handshakeFailed();
    void expire();

    const DeviceIdentity identity_;
    Network& network_;
    Discovery& discovery_;
    const QString code_;
    const QDeadlineTimer deadline_;
    const QDateTime expiresAt_;

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    std::map<const Channel*, std::shared_ptr<Channel>> channels_;
    QTimer expiry_;
    int failedHandshakes_ = 0;
    std::uint16_t preferredPort_ = 0;
    std::optional<QString> pairedFrom_;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace tw
