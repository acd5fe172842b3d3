#pragma once

#include "deviceidentity.h"
#include "pairedpeer.h"

#include "core/discovery.h"
#include "core/endpoint.h"
#include "core/message.h"
#include "core/network.h"
#include "core/peeraddress.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace tw {

class Channel;

// The side of pairing where the user types the code: lists the pairing hosts on the
// network and runs one pairing attempt at a time against a chosen host.
class PairingJoiner : public QObject {
    Q_OBJECT

  public:
    static constexpr double attemptLimit = 10.0; // seconds

    struct Host {
        QString id;   // the "id" entry of the host's TXT record
        QString name; // service instance name: the host's computer name
        Endpoint endpoint;
        bool operator==(const Host&) const = default;
    };

    enum class PairingError {
        rejected,      // the connection closed before any answer (wrong or expired code, host gone)
        timeout,       // no result within the time limit
        protocolError, // the answer was not a pairAccept from the chosen host, or unusable
        // Only when joining by address:
        notFound,   // the host name did not resolve
        refused,    // nothing listens there (the port is closed)
        unreachable // no route to the address
    };
    Q_ENUM(PairingError)

    using Result = std::variant<PairedPeer, PairingError>;
    using Completion = std::function<void(const Result&)>;

    // The services must outlive the joiner.
    PairingJoiner(DeviceIdentity identity, Network& network, Discovery& discovery,
                  double timeLimit = attemptLimit, QObject* parent = nullptr);
    ~PairingJoiner() override;

    PairingJoiner(const PairingJoiner&) = delete;
    PairingJoiner& operator=(const PairingJoiner&) = delete;

    // The full list, sorted by name, after every change; an empty one on stop().
    std::function<void(const QList<Host>&)> onHostsChanged;

    void startBrowsing();
    bool isBrowsing() const { return static_cast<bool>(browser_); }
    // Stops browsing and abandons the attempt in progress; an abandoned attempt reports
    // nothing, not even its time-out.
    void stop();

    // Starts an attempt with a code already normalised; a running attempt is abandoned.
    // The completion is called once, later on the event loop, unless the attempt is abandoned.
    void join(const Host& host, const QString& code, Completion completion);
    // The same exchange with a host given by address instead of discovery. Its id is not
    // known beforehand: the id and name of the pairAccept are taken, except this device's own.
    void joinAddress(const PeerAddress& address, const QString& code, Completion completion);
    bool isJoining() const { return static_cast<bool>(attempt_); }

  private:
    struct Attempt;
    void handleResults(const QList<BrowseResult>& results);
    void abandonAttempt();
    void finish(std::shared_ptr<Attempt> attempt, const Result& result);
    void handleAnswer(const std::shared_ptr<Attempt>& attempt, const Message& message);
    std::shared_ptr<Attempt> begin(const Host& host, const QString& code, Completion completion,
                                   bool byAddress);
    void dialHost(const std::shared_ptr<Attempt>& attempt);

    const DeviceIdentity identity_;
    Network& network_;
    Discovery& discovery_;
    const double timeLimit_;

    std::unique_ptr<ServiceBrowser> browser_;
    std::shared_ptr<Attempt> attempt_;
};

} // namespace tw
