/*
 * Makes advertisers and browsers that all share one avahi session, and passes questions about the
 * daemon's state on to that session. Each object made holds the session too, so it may outlive the
 * discovery object.
 */
#include "avahidiscovery.h"

#include "avahiadvertiser.h"
#include "avahibrowser.h"
#include "avahisession.h"

namespace tw {

AvahiDiscovery::AvahiDiscovery() : AvahiDiscovery(Options{}) {}

// Making the session does not contact the daemon yet; watchRunning() does, through the session's
// connect(). Until a client exists, isRunning() gives false.
AvahiDiscovery::AvahiDiscovery(Options options)
    : options_(options), session_(std::make_shared<avahi::AvahiSession>()) {}

AvahiDiscovery::~AvahiDiscovery() = default;

std::unique_ptr<ServiceAdvertiser> AvahiDiscovery::advertiser(const QString& name,
                                                              const QString& type,
                                                              std::uint16_t port,
                                                              const QMap<QString, QString>& txt) {
    return std::make_unique<avahi::AvahiAdvertiser>(session_, name, type, port, txt);
}

std::unique_ptr<ServiceBrowser> AvahiDiscovery::browser(const QString& type) {
    return std::make_unique<avahi::AvahiBrowser>(session_, type, options_.preferIPv4);
}

bool AvahiDiscovery::isRunning() const {
    return session_->daemonRunning();
}

void AvahiDiscovery::watchRunning(std::function<void(bool running)> handler) {
    session_->watchRunning(std::move(handler));
}

} // namespace tw
