/*
 * Browses one service type and turns avahi's separate add, remove and resolve events into one list
 * of resolved services. browseCallback() keeps one item with its own resolver per interface,
 * protocol, name, type and domain, and resolveCallback() fills or clears that item's result. Both
 * end in scheduleResults(), which queues a single pass that builds the list with currentResults()
 * and hands it on only if it differs from the last one. When the daemon is lost, all items go, and
 * the next running event starts browsing afresh.
 */
#include "avahibrowser.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <arpa/inet.h>

namespace tw::avahi {
namespace {

QString numericHost(const AvahiAddress* address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    QString host = QString::fromLatin1(text);
    // A link-local IPv6 address means nothing without its interface: carry the scope.
    if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
        (address->data.ipv6.address[1] & 0xc0) == 0x80 && interface >= 0)
        host += QLatin1Char('%') + QString::number(interface);
    return host;
}

// DNS-SD: a key without "=" is present with no value; only the first of repeated keys counts.
QMap<QString, QString> txtMap(AvahiStringList* txt) {
    QMap<QString, QString> map;
    // avahi builds its string lists by prepending, so the list is turned round to meet the first
    // of repeated keys first. Reversing relinks the nodes in place, hence the copy: the list
    // passed in belongs to avahi.
    StringListPtr ordered(avahi_string_list_reverse(avahi_string_list_copy(txt)));
    for (AvahiStringList* l = ordered.get(); l; l = avahi_string_list_get_next(l)) {
        char* key = nullptr;
        char* value = nullptr;
        if (avahi_string_list_get_pair(l, &key, &value, nullptr) < 0)
            continue;
        // The pair's strings are allocated for the caller. They get their owners before the next
        // check, so that a skipped entry is freed too.
        CharPtr ownedKey(key);
        CharPtr ownedValue(value);
        const QString k = QString::fromUtf8(key);
        if (k.isEmpty() || map.contains(k))
            continue;
        // A null QString marks a key without "=", an empty one a key with "=" and nothing after
        // it. The entries "a=1", "a=2", "b" give a as "1" and b as null.
        map.insert(k, value ? QString::fromUtf8(value) : QString());
    }
    return map;
}

} // namespace

AvahiBrowser::AvahiBrowser(std::shared_ptr<AvahiSession> session, const QString& type,
                           bool preferIPv4)
    : AvahiSessionObject(std::move(session)), type_(type.toUtf8()), preferIPv4_(preferIPv4) {}

AvahiBrowser::~AvahiBrowser() {
    freeObjects();
}

void AvahiBrowser::setResultsHandler(ResultsHandler handler) {
    resultsHandler_ = std::move(handler);
}

void AvahiBrowser::freeObjects() {
    items_.clear(); // resolvers before their browser
    browser_.reset();
}

void AvahiBrowser::sessionEvent(AvahiSession::Event event) {
    switch (event) {
    case AvahiSession::Event::running:
        if (active())
            createObjects();
        break;
    case AvahiSession::Event::registering:
        break;
    case AvahiSession::Event::lost:
        if (browser_) {
            // The session replaces its client in a queued call after this event, so the browser
            // and its resolvers must be gone by the time this returns.
            freeObjects();
            scheduleResults();
            report(State::waiting, session_->notRunningReason());
        }
        break;
    }
}

void AvahiBrowser::createObjects() {
    AvahiClient* client = session_->runningClient();
    // A browser that lived through the registering state is kept when the running event comes.
    // Without a running client nothing is reported here; the running event calls again.
    if (browser_ || !client)
        return;
    browser_.reset(avahi_service_browser_new(
        client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.constData(), nullptr,
        AvahiLookupFlags(0),
        [](::AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
           AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
           AvahiLookupResultFlags, void* userdata) {
            browseCallback(static_cast<tw::avahi::AvahiBrowser*>(userdata), b, interface, protocol,
                           event, name, type, domain);
        },
        this));
    if (!browser_) {
        report(State::failed, AvahiSession::errorOf(avahi_client_errno(client)));
        return;
    }
    report(State::ready);
}

void AvahiBrowser::browseCallback(AvahiBrowser* self, ::AvahiServiceBrowser* browser,
                                  AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiBrowserEvent event, const char* name, const char* type,
                                  const char* domain) {
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        Key key{interface, protocol, QByteArray(name), QByteArray(type), QByteArray(domain)};
        if (self->items_.count(key))
            return;
        AvahiClient* client = self->session_->runningClient();
        if (!client)
            return;
        // The item is placed in the map and given its owner before the resolver is made, since the
        // resolver's callback gets the item's address and may run during that call. The item's
        // protocol is also asked for as the address protocol, so an IPv6 item resolves to an IPv6
        // address.
        Item& item = self->items_[key];
        item.owner = self;
        // The resolver stays: it reports again when the service's records change.
        item.resolver.reset(avahi_service_resolver_new(client, interface, protocol, name, type,
                                                       domain, protocol, AvahiLookupFlags(0),
                                                       &AvahiBrowser::resolveCallback, &item));
        if (!item.resolver) {
            // Without this mark, an IPv4 item that has no resolver would hide its IPv6 twin for as
            // long as it exists.
            item.unresolvable = true;
            self->scheduleResults();
        }
        return;
    }
    case AVAHI_BROWSER_REMOVE: {
        auto it = self->items_.find(
            Key{interface, protocol, QByteArray(name), QByteArray(type), QByteArray(domain)});
        if (it == self->items_.end())
            return;
        // Erasing the item frees its resolver as well, so no later callback can arrive with the
        // address of a dead item.
        self->items_.erase(it);
        self->scheduleResults();
        return;
    }
    case AVAHI_BROWSER_FAILURE: {
        const int error = avahi_client_errno(avahi_service_browser_get_client(browser));
        self->items_.clear();
        // The browser is freed later: this is its own callback.
        QMetaObject::invokeMethod(
            self, [self] { self->browser_.reset(); }, Qt::QueuedConnection);
        self->scheduleResults();
        self->report(State::failed, AvahiSession::errorOf(error));
        return;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        return;
    }
}

void AvahiBrowser::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                   AvahiProtocol, AvahiResolverEvent event, const char* name,
                                   const char* type, const char*, const char*,
                                   const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                   AvahiLookupResultFlags, void* userdata) {
    auto* item = static_cast<Item*>(userdata);
    AvahiBrowser* self = item->owner;
    // Also called from inside avahi_service_resolver_new, before the item holds its resolver.
    if (item->resolver && item->resolver.get() != resolver)
        return;
    switch (event) {
    case AVAHI_RESOLVER_FOUND: {
        BrowseResult result;
        result.endpoint.name = QString::fromUtf8(name);
        result.endpoint.type = QString::fromUtf8(type);
        result.endpoint.host = numericHost(address, interface);
        result.endpoint.port = port;
        result.endpoint.interfaceIndex = interface;
        result.txt = txtMap(txt);
        item->result = std::move(result);
        item->unresolvable = false;
        self->scheduleResults();
        return;
    }
    case AVAHI_RESOLVER_FAILURE:
        // Unresolvable for now (timed out); the item is reported again if it comes back.
        item->result.reset();
        item->unresolvable = true;
        self->scheduleResults();
        return;
    }
}

QList<BrowseResult> AvahiBrowser::currentResults() const {
    QList<BrowseResult> results;
    for (const auto& [key, item] : items_) {
        if (!item.result)
            continue;
        const auto& [interface, protocol, name, type, domain] = key;
        // Twins match in everything but the protocol, so a service seen on two interfaces still
        // gives two results. If "Desk" has resolved over IPv6 on interface 2, it is left out while
        // its IPv4 twin there is pending or resolved, and shown once that twin is unresolvable or
        // removed.
        if (preferIPv4_ && protocol == AVAHI_PROTO_INET6) {
            // Also while the IPv4 twin is still resolving: otherwise IPv6 shows first, then flips.
            auto v4 = items_.find(Key{interface, AVAHI_PROTO_INET, name, type, domain});
            if (v4 != items_.end() && !v4->second.unresolvable)
                continue;
        }
        results.append(*item.result);
    }
    return results;
}

void AvahiBrowser::scheduleResults() {
    // Several avahi events in one pass of the loop make one report.
    if (resultsPending_)
        return;
    resultsPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the handler runs, so that a change made during the handler queues a
            // new pass instead of being lost.
            resultsPending_ = false;
            if (cancelled())
                return;
            QList<BrowseResult> now = currentResults();
            // The map's key order fixes the order of the list, so the order in which services
            // resolved cannot make equal sets look different. A service that goes and returns
            // unchanged before this pass causes no report.
            if (now == reported_)
                return;
            reported_ = now;
            if (resultsHandler_)
                resultsHandler_(now);
        },
        Qt::QueuedConnection);
}

} // namespace tw::avahi
