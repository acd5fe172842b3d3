/*
 * Listens on a TCP port and turns each accepted descriptor into a TlsConnection, which goes to the
 * owner's handler on a later turn of the event loop. A new connection first gets a place in
 * waiting_, evicting an older one if a bound is reached, and sits in incoming_ until it is handed
 * over. Its hooks then report back when the handshake ends or a wrong key was used. State reports,
 * new connections and handshake failures are all posted to context_, so they stop when the
 * listener is destroyed, and they check cancelled_ before calling out.
 */
#include "tlslistener.h"

#include "tlsconnection.h"

#include "core/logging.h"

#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

namespace tw {

// QTcpServer hands out QTcpSockets; we need the bare descriptor to wrap it in TLS.
class AcceptingServer final : public QTcpServer {
  public:
    std::function<void(qintptr)> onIncoming;

  protected:
    // Whoever takes the call owns the descriptor. With no callback set nobody would, so it is
    // closed here instead of leaking.
    void incomingConnection(qintptr descriptor) override {
        if (onIncoming)
            onIncoming(descriptor);
        else
            ::close(static_cast<int>(descriptor));
    }
};

// A preferredPort of 0 skips the first attempt and goes straight to a port the system picks. With
// a port given, *error is filled only if the fallback fails as well.
std::unique_ptr<TlsListener> TlsListener::create(const TransportParameters& parameters,
                                                 const QHostAddress& address, NetError* error,
                                                 std::uint16_t preferredPort,
                                                 const Limits& limits) {
    std::unique_ptr<TlsListener> listener(new TlsListener(parameters, limits));
    // A port held by someone else is no failure: discovery announces whichever port we get.
    const bool onPreferred =
        preferredPort != 0 && listener->server_->listen(address, preferredPort);
    if (!onPreferred && !listener->server_->listen(address, 0)) {
        if (error)
            *error = NetError{static_cast<int>(listener->server_->serverError()),
                              listener->server_->errorString()};
        return nullptr;
    }
    if (preferredPort != 0 && !onPreferred)
        qCInfo(lcLink) << "port" << preferredPort << "is taken; listening on"
                       << listener->server_->serverPort();
    // Held in the backlog until start().
    listener->server_->pauseAccepting();
    return listener;
}

TlsListener::TlsListener(const TransportParameters& parameters, const Limits& limits)
    : parameters_(parameters), limits_(limits), server_(std::make_unique<AcceptingServer>()) {
    server_->onIncoming = [this](qintptr descriptor) { incoming(descriptor); };
    QObject::connect(
        server_.get(), &QTcpServer::acceptError, &context_, [this](QAbstractSocket::SocketError) {
            if (cancelled_)
                return;
            reportState(State::failed,
                        NetError{static_cast<int>(server_->serverError()), server_->errorString()});
        });
}

// Unhooks the server first, so that nothing it does while being torn down reaches this object. The
// connections left in incoming_ are destroyed before context_ and waiting_, which are declared
// earlier, so their onSettled hooks still find both alive.
TlsListener::~TlsListener() {
    server_->onIncoming = nullptr;
    QObject::disconnect(server_.get(), nullptr, &context_, nullptr);
}

void TlsListener::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void TlsListener::setNewConnectionHandler(NewConnectionHandler handler) {
    newConnectionHandler_ = std::move(handler);
}

void TlsListener::setHandshakeFailureHandler(HandshakeFailureHandler handler) {
    handshakeFailureHandler_ = std::move(handler);
}

std::uint16_t TlsListener::port() const {
    return server_->serverPort();
}

// Works once, and not at all after cancel(). The ready report is queued before accepting resumes,
// so it arrives ahead of the first connection.
void TlsListener::start() {
    if (started_ || cancelled_)
        return;
    started_ = true;
    reportState(State::ready, std::nullopt);
    server_->resumeAccepting();
}

// Closes the port and destroys the connections not yet handed over. Those the owner already holds
// are left alone.
void TlsListener::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    server_->close();
    incoming_.clear();
    if (stateHandler_)
        reportState(State::cancelled, std::nullopt);
}

QString TlsListener::sourceOf(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0)
        return QString();
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

void TlsListener::incoming(qintptr descriptor) {
    const QString source = sourceOf(descriptor);
    // Must come before the newcomer is added, or it would count against its own bound.
    makeRoom(source);
    // The hooks are built before the connection exists, so they name it by this number and not by
    // its pointer.
    const quint64 id = nextId_++;
    // The reports may come after this listener is gone; the guard then drops them.
    QPointer<QObject> guard(&context_);
    TlsConnection::ServerHooks hooks;
    // Queued, so that the owner's handler runs outside the connection's own handshake code.
    hooks.onWrongKey = [this, guard] {
        if (guard)
            QMetaObject::invokeMethod(
                guard, [this] { handshakeFailed(); }, Qt::QueuedConnection);
    };
    // Runs directly, so the place in waiting_ is free at once for the next newcomer.
    hooks.onSettled = [this, guard, id] {
        if (guard)
            settled(id);
    };
    hooks.handshakeDeadlineMs = limits_.handshakeDeadlineMs;
    auto connection = std::make_unique<TlsConnection>(descriptor, parameters_, std::move(hooks));
    // The pointer doesn't own. It stays valid after the handover because onSettled removes the
    // entry at the latest when the connection is destroyed.
    waiting_.push_back(Waiting{id, source, connection.get()});
    incoming_.push_back(std::move(connection));
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            // An eviction or cancel() can empty the queue while this call is pending. Each call
            // takes whatever is at the front, so after an eviction a later connection may go out
            // on an earlier one's call, and the last call finds nothing.
            if (incoming_.empty())
                return;
            std::unique_ptr<Connection> next = std::move(incoming_.front());
            incoming_.pop_front();
            if (cancelled_)
                return;
            // The copy keeps the function alive while it runs, even if it sets another handler or
            // destroys the listener.
            auto handler = newConnectionHandler_;
            // Without a handler the connection is closed here.
            if (handler)
                handler(std::move(next));
        },
        Qt::QueuedConnection);
}

// Evicts at most one connection. With the default limits, a ninth from one source replaces that
// source's oldest. With 64 waiting, a newcomer whose source has 3 of them also replaces its own
// oldest, while one from a new source takes the place of the oldest from the busiest source.
void TlsListener::makeRoom(const QString& source) {
    std::map<QString, int> counts;
    for (const Waiting& w : waiting_)
        ++counts[w.source];
    const int fromSource = counts[source];
    if (fromSource < limits_.perSource && static_cast<int>(waiting_.size()) < limits_.total)
        return;
    QString victim = source;
    if (fromSource == 0) {
        int most = 0;
        for (const auto& [from, count] : counts) {
            if (count > most) {
                most = count;
                victim = from;
            }
        }
    }
    const auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const Waiting& w) { return w.source == victim; });
    if (oldest == waiting_.end())
        return;
    TlsConnection* connection = oldest->connection;
    // Erased before the connection is destroyed or abandoned, since either one ends its handshake
    // and calls settled(), which would otherwise change waiting_ underneath this code.
    waiting_.erase(oldest);
    const auto unclaimed =
        std::find_if(incoming_.begin(), incoming_.end(),
                     [connection](const auto& held) { return held.get() == connection; });
    if (unclaimed != incoming_.end()) {
        incoming_.erase(unclaimed); // never handed over: nobody to tell
        return;
    }
    connection->abandonHandshake(
        NetError{static_cast<int>(QAbstractSocket::SocketResourceError),
                 QStringLiteral("Too many connections are waiting for their handshake")});
}

// Finding no entry is normal: makeRoom() has already removed those it evicts.
void TlsListener::settled(quint64 id) {
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [id](const Waiting& w) { return w.id == id; });
    if (found != waiting_.end())
        waiting_.erase(found);
}

void TlsListener::handshakeFailed() {
    if (cancelled_)
        return;
    qCDebug(lcLink) << "a TLS handshake failed (wrong key or not our protocol)";
    auto handler = handshakeFailureHandler_;
    if (handler)
        handler();
}

void TlsListener::reportState(State state, std::optional<NetError> error) {
    QMetaObject::invokeMethod(
        &context_,
        [this, state, error = std::move(error)] {
            // Drops reports that were queued before cancel() but fall due after it; only the
            // cancelled report still gets through.
            if (cancelled_ && state != State::cancelled)
                return;
            auto handler = stateHandler_;
            if (handler)
                handler(state, error);
        },
        Qt::QueuedConnection);
}

} // namespace tw
