#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <memory>

namespace tw::avahi {

// Owners for avahi's handles. Groups, browsers and resolvers must go before their client.
struct ClientFree {
    void operator()(AvahiClient* c) const { avahi_client_free(c); }
};
struct EntryGroupFree {
    void operator()(AvahiEntryGroup* g) const { avahi_entry_group_free(g); }
};
struct ServiceBrowserFree {
    void operator()(AvahiServiceBrowser* b) const { avahi_service_browser_free(b); }
};
struct ServiceResolverFree {
    void operator()(AvahiServiceResolver* r) const { avahi_service_resolver_free(r); }
};
struct StringListFree {
    void operator()(AvahiStringList* l) const { avahi_string_list_free(l); }
};
struct AvahiFree {
    void operator()(void* p) const { avahi_free(p); }
};

using ClientPtr = std::unique_ptr<AvahiClient, ClientFree>;
using EntryGroupPtr = std::unique_ptr<AvahiEntryGroup, EntryGroupFree>;
using ServiceBrowserPtr = std::unique_ptr<AvahiServiceBrowser, ServiceBrowserFree>;
using ServiceResolverPtr = std::unique_ptr<AvahiServiceResolver, ServiceResolverFree>;
using StringListPtr = std::unique_ptr<AvahiStringList, StringListFree>;
using CharPtr = std::unique_ptr<char, AvahiFree>;

} // namespace tw::avahi
