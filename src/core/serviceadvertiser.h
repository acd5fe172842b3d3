#pragma once

#include "neterror.h"

#include <QString>

#include <functional>
#include <optional>

namespace tw {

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

} // namespace tw
