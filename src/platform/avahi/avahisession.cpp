#include "avahisession.h"

#include "core/logging.h"

#include <avahi-common/error.h>

#include <algorithm>

namespace tw::avahi {
namespace {
// A client cannot even be made without a system bus; try again at this pace while needed.
constexpr int kNoBusRetryMs = 3000;
} // namespace

AvahiSession::AvahiSession() {
    retry_.setSingleShot(true);
    retry_.setInterval(kNoBusRetryMs);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] {
        if (!client_ && (!observers_.empty() || !runningHandlers_.empty()))
            connect();
    });
}

AvahiSession::~AvahiSession() = default;

void AvahiSession::addObserver(Observer* observer) {
    observers_.push_back(observer);
}

void AvahiSession::removeObserver(Observer* observer) {
    std::erase(observers_, observer);
}

void AvahiSession::connect() {
    if (client_)
        return;
    int error = 0;
    creating_ = true;
    client_.reset(avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiSession::clientCallback,
                                   this, &error));
    creating_ = false;
    if (!client_) {
        if (error != lastError_) // once, not at every retry
            qCWarning(lcDiscovery) << "no avahi-daemon:" << avahi_strerror(error);
        lastError_ = error;
        retry_.start();
        updateRunning();
        return;
    }
    updateRunning();
    if (avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING)
        notify(Event::running);
}

bool AvahiSession::daemonRunning() const {
    if (!client_)
        return false;
    switch (avahi_client_get_state(client_.get())) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        return true;
    case AVAHI_CLIENT_CONNECTING:
    case AVAHI_CLIENT_FAILURE:
        return false;
    }
    return false;
}

void AvahiSession::watchRunning(std::function<void(bool)> handler) {
    runningHandlers_.push_back(std::move(handler));
    connect();
}

void AvahiSession::updateRunning() {
    const bool running = daemonRunning();
    if (running == reportedRunning_)
        return;
    reportedRunning_ = running;
    if (running)
        qCInfo(lcDiscovery) << "avahi-daemon is running";
    else
        qCWarning(lcDiscovery) << "avahi-daemon is gone";
    // Reported from the loop: this may run inside an avahi callback or inside connect().
    QMetaObject::invokeMethod(
        this,
        [this, running] {
            if (running != reportedRunning_)
                return; // changed back meanwhile; that change reports itself
            const auto handlers = runningHandlers_;
            for (const auto& handler : handlers)
                handler(running);
        },
        Qt::QueuedConnection);
}

AvahiClient* AvahiSession::runningClient() const {
    if (client_ && avahi_client_get_state(client_.get()) == AVAHI_CLIENT_S_RUNNING)
        return client_.get();
    return nullptr;
}

NetError AvahiSession::notRunningReason() const {
    if (!client_)
        return errorOf(lastError_ ? lastError_ : AVAHI_ERR_NO_DAEMON);
    switch (avahi_client_get_state(client_.get())) {
    case AVAHI_CLIENT_CONNECTING:
        return errorOf(AVAHI_ERR_NO_DAEMON);
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        return errorOf(AVAHI_ERR_BAD_STATE);
    case AVAHI_CLIENT_FAILURE:
        return errorOf(avahi_client_errno(client_.get()));
    case AVAHI_CLIENT_S_RUNNING:
        break;
    }
    return {};
}

NetError AvahiSession::errorOf(int avahiError) {
    return NetError{avahiError, QString::fromUtf8(avahi_strerror(avahiError))};
}

void AvahiSession::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiSession*>(userdata);
    if (self->creating_)
        return; // connect() looks at the state once avahi_client_new has returned
    self->updateRunning();
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        self->notify(Event::running);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        self->notify(Event::registering);
        break;
    case AVAHI_CLIENT_FAILURE:
        // The daemon left (or the bus did). This client is finished; its objects must be freed
        // before it, and it cannot be freed inside its own callback.
        self->lastError_ = avahi_client_errno(client);
        self->notify(Event::lost);
        QMetaObject::invokeMethod(
            self, [self] { self->replaceClient(); }, Qt::QueuedConnection);
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void AvahiSession::replaceClient() {
    if (client_ && avahi_client_get_state(client_.get()) != AVAHI_CLIENT_FAILURE)
        return;
    client_.reset();
    connect();
}

void AvahiSession::notify(Event event) {
    // Observers only free or create avahi objects here; their own reports are queued.
    const auto current = observers_;
    for (Observer* o : current) {
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end())
            o->sessionEvent(event);
    }
}

} // namespace tw::avahi
