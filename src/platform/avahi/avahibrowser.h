#pragma once

#include "avahihandles.h"
#include "avahisessionobject.h"

#include "core/discovery.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <tuple>

namespace tw::avahi {

// Browses one service type and keeps a resolver on every instance found, so that address,
// port and TXT changes show too. Reports the whole resolved set whenever it changes.
class AvahiBrowser final : public AvahiSessionObject<ServiceBrowser> {
  public:
    AvahiBrowser(std::shared_ptr<AvahiSession> session, const QString& type, bool preferIPv4);
    ~AvahiBrowser() override;

    void setResultsHandler(ResultsHandler handler) override;

  private:
    // interface, protocol, name, type, domain: avahi's identity of one browse item
    using Key = std::tuple<int, int, QByteArray, QByteArray, QByteArray>;
    struct Item {
        AvahiBrowser* owner = nullptr; // the resolver's userdata is the item (map nodes stay put)
        ServiceResolverPtr resolver;
        std::optional<BrowseResult> result;
        bool unresolvable = false;
    };

    void createObjects() override;
    void freeObjects() override;
    void sessionEvent(AvahiSession::Event event) override;
    static void browseCallback(AvahiBrowser* self, ::AvahiServiceBrowser* browser,
                               AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain);
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* hostName,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* userdata);
    QList<BrowseResult> currentResults() const;
    void scheduleResults();

    QByteArray type_;
    bool preferIPv4_;
    ResultsHandler resultsHandler_;
    ServiceBrowserPtr browser_;
    std::map<Key, Item> items_;
    QList<BrowseResult> reported_;
    bool resultsPending_ = false;
};

} // namespace tw::avahi
