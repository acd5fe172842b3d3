#pragma once

#include "avahisession.h"

#include <QObject>

#include <memory>
#include <optional>

namespace tw::avahi {

// What the advertiser and the browser share: started once, their avahi objects made whenever
// the session's client runs and freed on cancel, and state reports that always arrive from the
// event loop, never from inside start(), cancel() or an avahi callback.
template <typename Interface>
class AvahiSessionObject : public QObject, public Interface, private AvahiSession::Observer {
  public:
    using State = typename Interface::State;
    using StateHandler = typename Interface::StateHandler;

    void setStateHandler(StateHandler handler) final { stateHandler_ = std::move(handler); }

    void start() final {
        if (started_ || cancelled_)
            return;
        started_ = true;
        report(State::setup);
        session_->connect();
        if (session_->runningClient())
            createObjects();
        else
            report(State::waiting, session_->notRunningReason());
    }

    void cancel() final {
        if (cancelled_)
            return;
        cancelled_ = true;
        freeObjects();
        report(State::cancelled);
    }

  protected:
    explicit AvahiSessionObject(std::shared_ptr<AvahiSession> session)
        : session_(std::move(session)) {
        session_->addObserver(this);
    }
    ~AvahiSessionObject() override { session_->removeObserver(this); }

    // Makes the avahi objects on the running client; called again when the daemon returns.
    virtual void createObjects() = 0;
    virtual void freeObjects() = 0;

    bool active() const { return started_ && !cancelled_; }
    bool cancelled() const { return cancelled_; }

    void report(State state, std::optional<NetError> error = std::nullopt) {
        QMetaObject::invokeMethod(
            this,
            [this, state, error] {
                if (cancelled_ && state != State::cancelled)
                    return;
                if (stateHandler_)
                    stateHandler_(state, error);
            },
            Qt::QueuedConnection);
    }

    const std::shared_ptr<AvahiSession> session_;

  private:
    StateHandler stateHandler_;
    bool started_ = false;
    bool cancelled_ = false;
};

} // namespace tw::avahi
