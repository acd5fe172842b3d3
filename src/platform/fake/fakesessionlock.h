#pragma once

#include "app/sessionlock.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

namespace tw {

// A session lock the test switches by hand; counts how often it was asked. Queries are
// answered from the event loop with the value of `locked` at that moment, or, while
// `holdQueries` is set, kept until the test answers them (or never).
class FakeSessionLock final : public SessionLock {
  public:
    bool isLocked() override {
        ++queries;
        return locked;
    }

    void queryLocked(std::function<void(bool locked)> done) override {
        ++asyncQueries;
        if (holdQueries) {
            held_.push_back(std::move(done));
            return;
        }
        QTimer::singleShot(0, &context_, [this, done = std::move(done)] { done(locked); });
    }

    void setOnLockRequested(std::function<void()> callback) override {
        onLockRequested = std::move(callback);
    }
    std::function<void()> onLockRequested;

    // Answers the oldest held query; false when none is held.
    bool answerHeld(bool answer) {
        if (held_.empty())
            return false;
        std::function<void(bool)> done = std::move(held_.front());
        held_.pop_front();
        done(answer);
        return true;
    }
    int heldQueries() const { return static_cast<int>(held_.size()); }

    bool locked = false;
    bool holdQueries = false;
    // Calls of isLocked and of queryLocked.
    int queries = 0;
    int asyncQueries = 0;

  private:
    std::deque<std::function<void(bool)>> held_;
    // Answers still queued die with the fake.
    QObject context_;
};

} // namespace tw
