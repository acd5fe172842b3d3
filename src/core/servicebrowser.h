#pragma once

#include "endpoint.h"
#include "neterror.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace tw {

// One entry of a browse result set.
struct BrowseResult {
    Endpoint endpoint;
    std::optional<QMap<QString, QString>> txt; // none when the service carried no TXT record
    bool operator==(const BrowseResult&) const = default;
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

} // namespace tw
