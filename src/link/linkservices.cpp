#include "linkservices.h"

#include "core/logging.h"
#include "core/transport.h"

#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace tw {

// Every handler below captures `this` without a guard: the objects that call them are owned
// here, retired ones included, and go with this object.

LinkServices::LinkServices(DeviceIdentity identity, Network& network, Discovery& discovery,
                           int retryDelayMs, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), network_(network), discovery_(discovery),
      retryDelayMs_(retryDelayMs) {}

LinkServices::~LinkServices() {
    stop();
}

void LinkServices::start(const TransportParameters& parameters) {
    parameters_ = parameters;
    startListener();
    startBrowser();
}

void LinkServices::stop() {
    parameters_.reset();
    dropListener();
    dropBrowser();
}

void LinkServices::restart() {
    dropListener();
    dropBrowser();
    startListener();
    startBrowser();
}

std::uint16_t LinkServices::port() const {
    return listener_ ? listener_->port() : 0;
}

template <typename T> void LinkServices::retire(std::unique_ptr<T>& object) {
    if (!object)
        return;
    object->cancel();
    if (retired_.empty())
        QMetaObject::invokeMethod(this, &LinkServices::releaseRetired, Qt::QueuedConnection);
    retired_.push_back(std::shared_ptr<T>(std::move(object)));
}

void LinkServices::releaseRetired() {
    // Taken out first: a destructor that retires another object must not grow this list
    // while it is being cleared.
    std::vector<std::shared_ptr<void>> doomed;
    doomed.swap(retired_);
}

void LinkServices::dropListener() {
    retire(advertiser_);
    retire(listener_);
}

void LinkServices::dropBrowser() {
    retire(browser_);
}

// After a failure: drop now, start again after the retry delay. The start does nothing if
// the link stopped or a restart got there first.
void LinkServices::retryListener() {
    dropListener();
    QTimer::singleShot(retryDelayMs_, this, &LinkServices::startListener);
}

// Without discovery the listener still serves a peer that dials a known address, so it stays
// until the retry, which then starts both again at once, on the same port.
void LinkServices::retryAdvertiser() {
    retire(advertiser_);
    const Listener* key = listener_.get();
    QTimer::singleShot(retryDelayMs_, this, [this, key] {
        if (!listener_ || listener_.get() != key || advertiser_)
            return; // restarted meanwhile
        dropListener();
        startListener();
    });
}

void LinkServices::retryBrowser() {
    dropBrowser();
    QTimer::singleShot(retryDelayMs_, this, &LinkServices::startBrowser);
}

void LinkServices::startListener() {
    if (!parameters_ || listener_)
        return;
    NetError error;
    std::unique_ptr<Listener> listener = network_.listenerOn(*parameters_, listenPort_, &error);
    if (!listener) {
        qCWarning(lcLink).noquote() << "cannot listen for the peer:" << error.description;
        return; // tried again at the next restart
    }

    const Listener* key = listener.get();
    listener->setNewConnectionHandler([this, key](std::unique_ptr<Connection> connection) {
        if (listener_.get() == key && connection)
            Q_EMIT incoming(Channel::create(std::move(connection)));
    });
    listener->setStateHandler([this, key](Listener::State state, const std::optional<NetError>& e) {
        if (listener_.get() != key)
            return;
        switch (state) {
        case Listener::State::ready:
            qCInfo(lcLink) << "listening for the peer on port" << listener_->port();
            advertise();
            return;
        case Listener::State::waiting:
        case Listener::State::failed:
            qCWarning(lcLink).noquote() << "listener stopped:" << (e ? e->description : QString());
            retryListener();
            return;
        case Listener::State::setup:
        case Listener::State::cancelled:
            return;
        }
    });
    listener->setHandshakeFailureHandler({});
    listener_ = std::move(listener);
    listener_->start();
    advertise();
}

// The service is announced once the listener has its port.
void LinkServices::advertise() {
    if (!listener_ || advertiser_ || listener_->port() == 0)
        return;
    std::unique_ptr<ServiceAdvertiser> advertiser =
        discovery_.advertiser(identity_.name, Transport::serviceType, listener_->port(),
                              {{QStringLiteral("id"), identity_.id}});
    if (!advertiser)
        return;
    const ServiceAdvertiser* key = advertiser.get();
    advertiser->setStateHandler(
        [this, key](ServiceAdvertiser::State state, const std::optional<NetError>& error) {
            if (advertiser_.get() != key)
                return;
            switch (state) {
            case ServiceAdvertiser::State::waiting:
            case ServiceAdvertiser::State::failed:
                qCWarning(lcDiscovery).noquote() << "cannot announce the link service:"
                                                 << (error ? error->description : QString());
                retryAdvertiser();
                return;
            case ServiceAdvertiser::State::setup:
            case ServiceAdvertiser::State::ready:
            case ServiceAdvertiser::State::cancelled:
                return;
            }
        });
    advertiser_ = std::move(advertiser);
    advertiser_->start();
}

void LinkServices::startBrowser() {
    if (!parameters_ || browser_)
        return;
    std::unique_ptr<ServiceBrowser> browser = discovery_.browser(Transport::serviceType);
    if (!browser)
        return;
    const ServiceBrowser* key = browser.get();
    browser->setResultsHandler([this, key](const QList<BrowseResult>& results) {
        if (browser_.get() == key)
            Q_EMIT resultsChanged(results);
    });
    browser->setStateHandler(
        [this, key](ServiceBrowser::State state, const std::optional<NetError>& error) {
            if (browser_.get() != key)
                return;
            switch (state) {
            case ServiceBrowser::State::waiting:
            case ServiceBrowser::State::failed:
                qCWarning(lcDiscovery).noquote()
                    << "cannot browse for the peer:" << (error ? error->description : QString());
                retryBrowser();
                return;
            case ServiceBrowser::State::setup:
            case ServiceBrowser::State::ready:
            case ServiceBrowser::State::cancelled:
                return;
            }
        });
    browser_ = std::move(browser);
    browser_->start();
}

} // namespace tw
