#pragma once

#include "deviceidentity.h"

#include "core/channel.h"
#include "core/discovery.h"
#include "core/network.h"
#include "core/transportparameters.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

// The link's listener and the discovery around it: announces this device's session service
// once the listener has its port, browses for the service type, and starts each again after
// a failure. Only the newest of each reports; cancelled ones wait for the event loop.
class LinkServices : public QObject {
    Q_OBJECT

  public:
    // The services passed in must outlive this object.
    LinkServices(DeviceIdentity identity, Network& network, Discovery& discovery, int retryDelayMs,
                 QObject* parent = nullptr);
    ~LinkServices() override;

    LinkServices(const LinkServices&) = delete;
    LinkServices& operator=(const LinkServices&) = delete;

    // Listens with these parameters and browses until stop().
    void start(const TransportParameters& parameters);
    void stop();
    // Drops the listener, the announcement and the browser and starts them afresh.
    void restart();
    // The port the listener takes while it is free (0: any).
    void setListenPort(std::uint16_t port) { listenPort_ = port; }
    // The port the listener really has, 0 while none runs.
    std::uint16_t port() const;

  Q_SIGNALS:
    // A connection came in; the channel is not started yet.
    void incoming(const std::shared_ptr<tw::Channel>& channel);
    // The complete current browse results, on every change.
    void resultsChanged(const QList<tw::BrowseResult>& results);

  private:
    void startListener();
    void advertise();
    void dropListener();
    void startBrowser();
    void dropBrowser();
    void retryListener();
    void retryAdvertiser();
    void retryBrowser();
    template <typename T> void retire(std::unique_ptr<T>& object);
    void releaseRetired();

    const DeviceIdentity identity_;
    Network& network_;
    Discovery& discovery_;
    const int retryDelayMs_;

    std::optional<TransportParameters> parameters_;
    std::uint16_t listenPort_ = 0;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    std::unique_ptr<ServiceBrowser> browser_;
    // Cancelled, and possibly still on the call stack (a state handler that dropped its own
    // listener): released once control is back in the event loop.
    std::vector<std::shared_ptr<void>> retired_;
};

} // namespace tw
