#pragma once

namespace tw {

// Whether the desktop session is locked or its screen saver is active: while it is, a
// password prompt has the keyboard and no input may be sent away from this machine.
class SessionLock {
  public:
    virtual ~SessionLock() = default;
    // Asked again on every call; a service that is missing means "not locked".
    virtual bool isLocked() = 0;
};

} // namespace tw
