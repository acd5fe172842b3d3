#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace tw {

// Reports the network path (is there a usable route, over which interfaces) on every change.
class PathMonitor {
  public:
    enum class InterfaceKind { wifi, wiredEthernet, loopback, other };
    struct Interface {
        QString name;
        InterfaceKind kind = InterfaceKind::other;
        bool operator==(const Interface&) const = default;
    };
    struct Path {
        bool satisfied = false;
        QList<Interface> interfaces;
        bool operator==(const Path&) const = default;
    };
    using Handler = std::function<void(const Path&)>;

    virtual ~PathMonitor() = default;
    virtual void setHandler(Handler handler) = 0;
    // The first report follows soon after start.
    virtual void start() = 0;
    virtual void cancel() = 0;
};

} // namespace tw
