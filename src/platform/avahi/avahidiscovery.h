#pragma once

#include "core/discovery.h"

#include <memory>

namespace tw {

namespace avahi {
class AvahiSession;
}

// DNS-SD through avahi-daemon (the Avahi client library over the system D-Bus, which honours
// DBUS_SYSTEM_BUS_ADDRESS), driven by the Qt event loop of the thread that uses it. Connects on
// the first start(); survives a daemon that is absent, stops or restarts: advertisers and
// browsers then report `waiting` and come back by themselves once the daemon runs again.
class AvahiDiscovery final : public Discovery {
  public:
    struct Options {
        // The test hosts and most LANs speak IPv4; a service seen over both is reported once.
        bool preferIPv4 = true;
    };
    AvahiDiscovery();
    explicit AvahiDiscovery(Options options);
    ~AvahiDiscovery() override;

    std::unique_ptr<ServiceAdvertiser> advertiser(const QString& name, const QString& type,
                                                  std::uint16_t port,
                                                  const QMap<QString, QString>& txt) override;
    std::unique_ptr<ServiceBrowser> browser(const QString& type) override;
    // Whether avahi-daemon is there (the client's state); false also without a system bus.
    bool isRunning() const override;
    void watchRunning(std::function<void(bool running)> handler) override;

  private:
    Options options_;
    std::shared_ptr<avahi::AvahiSession> session_;
};

} // namespace tw
