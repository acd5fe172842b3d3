#include "tlslistener.h"

#include "tlsconnection.h"

#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>

#include <unistd.h>

#include <utility>

namespace tw {

// QTcpServer hands out QTcpSockets; we need the bare descriptor to wrap it in TLS.
class AcceptingServer final : public QTcpServer {
  public:
    std::function<void(qintptr)> onIncoming;

  protected:
    void incomingConnection(qintptr descriptor) override {
        if (onIncoming)
            onIncoming(descriptor);
        else
            ::close(static_cast<int>(descriptor));
    }
};

std::unique_ptr<TlsListener> TlsListener::create(const TransportParameters& parameters,
                                                 const QHostAddress& address, NetError* error,
                                                 std::uint16_t preferredPort) {
    std::unique_ptr<TlsListener> listener(new TlsListener(parameters));
    // A port held by someone else is no failure: discovery announces whichever port we get.
    const bool onPreferred =
        preferredPort != 0 && listener->server_->listen(address, preferredPort);
    if (!onPreferred && !listener->server_->listen(address, 0)) {
        if (error)
            *error = NetError{static_cast<int>(listener->server_->serverError()),
                              listener->server_->errorString()};
        return nullptr;
    }
    // Held in the backlog until start().
    listener->server_->pauseAccepting();
    return listener;
}

TlsListener::TlsListener(const TransportParameters& parameters)
    : parameters_(parameters), server_(std::make_unique<AcceptingServer>()) {
    server_->onIncoming = [this](qintptr descriptor) { incoming(descriptor); };
    QObject::connect(
        server_.get(), &QTcpServer::acceptError, &context_, [this](QAbstractSocket::SocketError) {
            if (cancelled_)
                return;
            reportState(State::failed,
                        NetError{static_cast<int>(server_->serverError()), server_->errorString()});
        });
}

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

void TlsListener::start() {
    if (started_ || cancelled_)
        return;
    started_ = true;
    reportState(State::ready, std::nullopt);
    server_->resumeAccepting();
}

void TlsListener::cancel() {
    if (cancelled_)
        return;
    cancelled_ = true;
    server_->close();
    incoming_.clear();
    if (stateHandler_)
        reportState(State::cancelled, std::nullopt);
}

void TlsListener::incoming(qintptr descriptor) {
    // The report may come after this listener is gone; the guard then drops it.
    QPointer<QObject> guard(&context_);
    auto connection = std::make_unique<TlsConnection>(descriptor, parameters_, [this, guard] {
        if (guard)
            QMetaObject::invokeMethod(
                guard, [this] { handshakeFailed(); }, Qt::QueuedConnection);
    });
    incoming_.push_back(std::move(connection));
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            if (incoming_.empty())
                return;
            std::unique_ptr<Connection> next = std::move(incoming_.front());
            incoming_.pop_front();
            if (cancelled_)
                return;
            auto handler = newConnectionHandler_;
            // Without a handler the connection is closed here.
            if (handler)
                handler(std::move(next));
        },
        Qt::QueuedConnection);
}

void TlsListener::handshakeFailed() {
    if (cancelled_)
        return;
    auto handler = handshakeFailureHandler_;
    if (handler)
        handler();
}

void TlsListener::reportState(State state, std::optional<NetError> error) {
    QMetaObject::invokeMethod(
        &context_,
        [this, state, error = std::move(error)] {
            if (cancelled_ && state != State::cancelled)
                return;
            auto handler = stateHandler_;
            if (handler)
                handler(state, error);
        },
        Qt::QueuedConnection);
}

} // namespace tw
