/*
 * Connects advertisers and browsers through lists of raw pointers in one shared object; they enter
 * when they start and leave when cancelled, failed or destroyed. A change to a type's services
 * goes through changed(), which takes the full result set at that moment and gives it to each
 * listed browser of the type. Handlers run as queued calls bound to a context object, so they
 * never run inside the call that caused them, and destroying that object drops those still
 * waiting.
 */
#include "fakediscovery.h"

#include <QMetaObject>

#include <utility>

namespace tw {

namespace {

// Runs the task later on the event loop, unless the context is destroyed first.
void later(QObject* context, std::function<void()> task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

// The state reporting that the fake advertiser and browser share: reports arrive later on the
// event loop, and after cancel() only the cancelled one does.
template <typename Interface> class Reporting : public Interface {
  public:
    using State = typename Interface::State;

    void setStateHandler(typename Interface::StateHandler handler) final {
        stateHandler_ = std::move(handler);
    }

  protected:
    bool hasStateHandler() const { return static_cast<bool>(stateHandler_); }

    void report(State state, std::optional<NetError> error) {
        // cancelled_ is read when the task runs, not when it is queued, so a ready report still
        // waiting at the time of a cancel is dropped. context_ is a member of the same object, so
        // the task cannot outlive the captured this.
        later(&context_, [this, state, error = std::move(error)] {
            if (cancelled_ && state != State::cancelled)
                return;
            auto handler = stateHandler_; // the handler may replace or remove itself
            if (handler)
                handler(state, error);
        });
    }

    QObject context_;
    bool cancelled_ = false;

  private:
    typename Interface::StateHandler stateHandler_;
};

} // namespace

// running_ is true just while this object is in the network's list. Cancelling, failing and
// destruction all leave through withdraw().
class FakeDiscovery::Advertiser final : public Reporting<ServiceAdvertiser> {
  public:
    Advertiser(FakeDiscovery* network, QString name, QString type, std::uint16_t port,
               QMap<QString, QString> txt)
        : network_(network), asked_(std::move(name)), name_(asked_), type_(std::move(type)),
          port_(port), txt_(std::move(txt)) {}
    ~Advertiser() override { withdraw(); }

    void start() override {
        if (started_)
            return;
        started_ = true;
        // take() removes the scripted error, so it hits one advertiser only. That advertiser never
        // enters the list, and since started_ is already set, calling start() again does nothing.
        if (network_->nextAdvertiserFailure_.contains(type_)) {
            report(State::failed, network_->nextAdvertiserFailure_.take(type_));
            return;
        }
        name_ = asked_;
        // Runs before this object is listed, so it cannot collide with itself. If "A" and "A #2"
        // are in use, n = 2 is refused and n = 3 gives "A #3".
        for (int n = 2; network_->nameTaken(name_, type_); ++n)
            name_ = asked_ + QStringLiteral(" #") + QString::number(n);
        running_ = true;
        network_->advertisers_.append(this);
        report(State::ready, std::nullopt);
        // Comes after the append, so that the result set sent to the browsers includes this
        // service.
        network_->changed(type_);
    }

    void cancel() override {
        if (cancelled_)
            return;
        cancelled_ = true;
        withdraw();
        if (hasStateHandler())
            report(State::cancelled, std::nullopt);
    }

    QString name() const override { return name_; }

    void fail(State state, const NetError& error) {
        // Only failed takes the service off the network; with waiting it stays listed and browsers
        // keep seeing it.
        if (state == State::failed)
            withdraw();
        report(state, error);
    }

    BrowseResult result() const {
        return BrowseResult{Endpoint{name_, type_, network_->host_, port_, -1}, txt_};
    }
    const QString& type() const { return type_; }

  private:
    // The guard makes this work once, so a cancel followed by destruction notifies browsers a
    // single time. The pointer is removed before changed(), which would otherwise still collect
    // this service.
    void withdraw() {
        if (!running_)
            return;
        running_ = false;
        network_->advertisers_.removeOne(this);
        network_->changed(type_);
    }

    FakeDiscovery* network_;
    QString asked_;
    QString name_;
    QString type_;
    std::uint16_t port_;
    QMap<QString, QString> txt_;
    bool started_ = false;
    bool running_ = false;
};

class FakeDiscovery::Browser final : public Reporting<ServiceBrowser> {
  public:
    Browser(FakeDiscovery* network, QString type) : network_(network), type_(std::move(type)) {}
    ~Browser() override { network_->browsers_.removeOne(this); }

    void setResultsHandler(ResultsHandler handler) override {
        resultsHandler_ = std::move(handler);
    }

    void start() override {
        if (started_)
            return;
        started_ = true;
        if (network_->nextBrowserFailure_.contains(type_)) {
            report(State::failed, network_->nextBrowserFailure_.take(type_));
            return;
        }
        running_ = true;
        network_->browsers_.append(this);
        // Both calls queue on the same context, so the ready report runs before the first results.
        report(State::ready, std::nullopt);
        deliver(network_->results(type_));
    }

    void cancel() override {
        if (cancelled_)
            return;
        cancelled_ = true;
        stop();
        if (hasStateHandler())
            report(State::cancelled, std::nullopt);
    }

    // Each call queues its own snapshot, so two quick changes give two deliveries, in order.
    void deliver(QList<BrowseResult> results) {
        if (!running_)
            return;
        later(&context_, [this, results = std::move(results)] {
            // Tested again because a cancel or failure may have come while the results were
            // queued.
            if (!running_)
                return;
            auto handler = resultsHandler_;
            if (handler)
                handler(results);
        });
    }

    void fail(State state, const NetError& error) {
        if (state == State::failed)
            stop();
        report(state, error);
    }

    const QString& type() const { return type_; }

  private:
    void stop() {
        running_ = false;
        network_->browsers_.removeOne(this);
    }

    FakeDiscovery* network_;
    QString type_;
    ResultsHandler resultsHandler_;
    bool started_ = false;
    bool running_ = false;
};

FakeDiscovery::FakeDiscovery() = default;
FakeDiscovery::~FakeDiscovery() = default;

void FakeDiscovery::watchRunning(std::function<void(bool running)> handler) {
    runningHandlers_.append(std::move(handler));
}

void FakeDiscovery::setRunning(bool running) {
    if (running_ == running)
        return;
    running_ = running;
    later(&context_, [this, running] {
        // Iterates over a copy, so a handler may add another watcher; the new one is first told at
        // the next change.
        const auto handlers = runningHandlers_;
        for (const auto& handler : handlers)
            handler(running);
    });
}

std::unique_ptr<ServiceAdvertiser> FakeDiscovery::advertiser(const QString& name,
                                                             const QString& type,
                                                             std::uint16_t port,
                                                             const QMap<QString, QString>& txt) {
    return std::make_unique<Advertiser>(this, name, type, port, txt);
}

std::unique_ptr<ServiceBrowser> FakeDiscovery::browser(const QString& type) {
    return std::make_unique<Browser>(this, type);
}

int FakeDiscovery::injectResult(const BrowseResult& result) {
    // Handles count up from 1 and are not reused, so an old handle cannot remove a newer result.
    // An unknown handle changes nothing and notifies no one.
    const int handle = nextHandle_++;
    injected_.append({handle, result});
    changed(result.endpoint.type);
    return handle;
}

void FakeDiscovery::removeResult(int handle) {
    for (qsizetype i = 0; i < injected_.size(); ++i) {
        if (injected_[i].handle == handle) {
            // Copied first, because removeAt() destroys the entry and changed() still needs its
            // type.
            const QString type = injected_[i].result.endpoint.type;
            injected_.removeAt(i);
            changed(type);
            return;
        }
    }
}

void FakeDiscovery::failBrowsers(const QString& type, ServiceBrowser::State state,
                                 const NetError& error) {
    // A failed browser removes itself from browsers_, which would disturb a loop over that list,
    // so the loop runs over a copy.
    const auto browsers = browsers_;
    for (auto* browser : browsers) {
        if (browser->type() == type)
            browser->fail(state, error);
    }
}

void FakeDiscovery::failAdvertisers(const QString& type, ServiceAdvertiser::State state,
                                    const NetError& error) {
    // A copy for the same reason: failing withdraws the advertiser from advertisers_.
    const auto advertisers = advertisers_;
    for (auto* advertiser : advertisers) {
        if (advertiser->type() == type)
            advertiser->fail(state, error);
    }
}

void FakeDiscovery::failNextBrowser(const QString& type, const NetError& error) {
    // Keeps one error per type; a second call before a browser starts replaces the first.
    nextBrowserFailure_.insert(type, error);
}

void FakeDiscovery::failNextAdvertiser(const QString& type, const NetError& error) {
    nextAdvertiserFailure_.insert(type, error);
}

QList<BrowseResult> FakeDiscovery::results(const QString& type) const {
    // Advertised services come first, in the order they started, then injected ones. Nothing is
    // merged, so an injected result may repeat an advertised name.
    QList<BrowseResult> all;
    for (const auto* advertiser : advertisers_) {
        if (advertiser->type() == type)
            all.append(advertiser->result());
    }
    for (const auto& injected : injected_) {
        if (injected.result.endpoint.type == type)
            all.append(injected.result);
    }
    return all;
}

int FakeDiscovery::advertiserCount(const QString& type) const {
    int count = 0;
    for (const auto* advertiser : advertisers_)
        count += advertiser->type() == type ? 1 : 0;
    return count;
}

int FakeDiscovery::browserCount(const QString& type) const {
    int count = 0;
    for (const auto* browser : browsers_)
        count += browser->type() == type ? 1 : 0;
    return count;
}

void FakeDiscovery::changed(const QString& type) {
    const auto current = results(type);
    // Looping over the list itself works because deliver() only queues; no handler can change
    // browsers_ during the loop.
    for (auto* browser : browsers_) {
        if (browser->type() == type)
            browser->deliver(current);
    }
}

// Only running advertisers of the same type count; the same name under another type, or in an
// injected result, is no conflict.
bool FakeDiscovery::nameTaken(const QString& name, const QString& type) const {
    for (const auto* advertiser : advertisers_) {
        if (advertiser->type() == type && advertiser->name() == name)
            return true;
    }
    return false;
}

} // namespace tw
