/*
 * Answers lookups without a resolver: a numeric host comes back as the only entry of the list,
 * anything else as hostNotFound.
 */
#include "network.h"

#include "peeraddress.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tw {

// Without a resolver only numeric hosts can be reached.
void Network::resolve(const QString& host, ResolveHandler handler) {
    const std::optional<PeerAddress> address = PeerAddress::fromHost(host, 0);
    const bool numeric = address && address->kind != PeerAddress::Kind::hostName;
    // Queued although the answer is known by now, so the handler never runs inside the call to
    // resolve().
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [host, numeric, handler = std::move(handler)] {
            if (numeric)
                handler({host}, std::nullopt);
            else
                handler({}, NetError{NetError::hostNotFound,
                                     QStringLiteral("Host not found: ") + host});
        },
        Qt::QueuedConnection);
}

} // namespace tw
