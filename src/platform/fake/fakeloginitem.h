#pragma once

#include "app/loginitem.h"

#include <optional>

namespace tw {

// A login-item registration in memory; changes can be made to fail.
class FakeLoginItem final : public LoginItem {
  public:
    bool isRegistered() const override { return registered; }
    bool registerItem(QString* error) override { return change(true, error); }
    bool unregisterItem(QString* error) override { return change(false, error); }

    // While set, every change fails with this reason and leaves the registration as it was.
    std::optional<QString> failure;
    bool registered = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

  private:
    bool change(bool on, QString* error) {
        (on ? registerCalls : unregisterCalls)++;
        if (failure) {
            if (error)
                *error = *failure;
            return false;
        }
        registered = on;
        return true;
    }
};

} // namespace tw
