#pragma once

#include "app/sessionlock.h"

namespace tw {

// A session lock the test switches by hand; counts how often it was asked.
class FakeSessionLock final : public SessionLock {
  public:
    bool isLocked() override {
        ++queries;
        return locked;
    }

    bool locked = false;
    int queries = 0;
};

} // namespace tw
