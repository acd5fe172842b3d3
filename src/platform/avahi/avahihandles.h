#pragma once

#include "core/chandle.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace tw::avahi {

// Owners for avahi's handles. Groups, browsers and resolvers must go before their client.
using ClientPtr = CHandle<AvahiClient, avahi_client_free>;
using EntryGroupPtr = CHandle<AvahiEntryGroup, avahi_entry_group_free>;
using ServiceBrowserPtr = CHandle<AvahiServiceBrowser, avahi_service_browser_free>;
using ServiceResolverPtr = CHandle<AvahiServiceResolver, avahi_service_resolver_free>;
using StringListPtr = CHandle<AvahiStringList, avahi_string_list_free>;
using CharPtr = CHandle<char, avahi_free>;

} // namespace tw::avahi
