#pragma once

#include "serviceadvertiser.h"
#include "servicebrowser.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

// Announces and finds services on the local network (DNS-SD in the product).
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
