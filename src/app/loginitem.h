#pragma once

#include <QString>

namespace tw {

// The system's registration of the program as something started at login. The program
// keeps no copy of this state: it is read back from the system after every change.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    virtual bool isRegistered() const = 0;
    // False, with the reason in *error, when the registration could not be changed.
    virtual bool registerItem(QString* error) = 0;
    virtual bool unregisterItem(QString* error) = 0;
};

} // namespace tw
