#pragma once

#include "endpoint.h"
#include "neterror.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw {

// One entry of a browse result set.
struct BrowseResult {
    Endpoint endpoint;
    std::optional<QMap<QString, QString>> txt; // none when the service carried no TXT record
    bool operator==(const BrowseResult&) const = default;
};

// A service announced on the local network while this object lives and runs.
class ServiceAdvertiser {
public:
    enum class State { setup, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
    virtual ~ServiceAdvertiser() = default;
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
    // The instance name in use; differs from the one asked for after a collision.
    virtual QString name() const = 0;
};

// Watches one service type; reports the complete current result set on every change.
class ServiceBrowser {
public:
    enum class State { setup, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
    using ResultsHandler = std::function<void(const QList<BrowseResult>&)>;
    virtual ~ServiceBrowser() = default;
    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void setResultsHandler(ResultsHandler handler) = 0;
    virtual void start() = 0;
    virtual void cancel() = 0;
};

class Discovery {
public:
    virtual ~Discovery() = default;
    virtual std::unique_ptr<ServiceAdvertiser> advertiser(const QString& name, const QString& type,
                                                          std::uint16_t port,
                                                          const QMap<QString, QString>& txt) = 0;
    virtual std::unique_ptr<ServiceBrowser> browser(const QString& type) = 0;

    // Whether the machine's discovery service serves. While it does not, advertisers and
    // browsers only wait, and nobody finds this machine nor is found.
    virtual bool isRunning() const = 0;
    // Adds a handler told of each change of isRunning(), later on the event loop, for as long
    // as this object lives (hold the owner weakly). Starts watching the service if need be.
    virtual void watchRunning(std::function<void(bool running)> handler) = 0;
};

} // namespace tw
