#pragma once

#include <functional>

namespace tw {

// Whether the desktop session is locked or its screen saver is active: while it is, a
// password prompt has the keyboard and no input may be sent away from this machine.
class SessionLock {
  public:
    virtual ~SessionLock() = default;
    // Asked again on every call; a service that is missing means "not locked". Waits for the
    // answer (within a short bound).
    virtual bool isLocked() = 0;
    // The same question without waiting: done runs at most once, later, from the event loop
    // of the calling thread, and never once this object is gone. A service that is missing,
    // fails or does not answer in time counts as "not locked".
    virtual void queryLocked(std::function<void(bool locked)> done) = 0;
    // Watches from now on: callback runs, from the event loop, each time the session is asked
    // to lock or turns locked. An empty callback ends the watch.
    virtual void setOnLockRequested(std::function<void()> callback) = 0;
};

} // namespace tw
