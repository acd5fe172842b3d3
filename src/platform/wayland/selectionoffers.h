#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "waylandhandles.h"

#include <functional>
#include <map>
#include <memory>

namespace tw {

// One offer of a selection another program holds: the proxy and the MIME types it announced.
template <typename Handle> struct SelectionOffer {
    wayland::Proxy<Handle> proxy;
    QStringList types;

    // The offer's listener entry for each type it announces; data is the offer.
    static void onType(void* data, Handle*, const char* type) {
        static_cast<SelectionOffer*>(data)->types.append(QString::fromUtf8(type));
    }
};

// Offers the compositor announced and has not yet said what they are for (a selection, a drag).
template <typename Handle> class SelectionOffers {
  public:
    using Offer = SelectionOffer<Handle>;

    // Holds a new offer; the pointer returned is the data for its listener.
    Offer* introduce(Handle* handle) {
        auto held = std::make_unique<Offer>();
        held->proxy.reset(handle);
        Offer* offer = held.get();
        introduced_.insert_or_assign(handle, std::move(held));
        return offer;
    }

    // The announced offer, handed over; none for an offer never announced (an empty
    // selection comes as a null one).
    std::unique_ptr<Offer> take(Handle* handle) {
        const auto it = introduced_.find(handle);
        if (it == introduced_.end())
            return nullptr;
        std::unique_ptr<Offer> offer = std::move(it->second);
        introduced_.erase(it);
        return offer;
    }

    void clear() { introduced_.clear(); }

  private:
    std::map<Handle*, std::unique_ptr<Offer>> introduced_;
};

// The bytes of one announced type, read until the other program closes its end. receive
// hands the write end to the compositor (the protocol's receive request, then a flush); the
// caller keeps no descriptor. Empty when the type was not announced or no pipe could be made.
QByteArray readOffer(const QStringList& offered, const QString& type,
                     const std::function<void(const char* type, int fd)>& receive);

} // namespace tw
