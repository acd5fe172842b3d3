#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tw {

// Secret items of this application, one per account name. The store may take its time (a
// keyring over D-Bus, one that is locked): no call waits for it; each answers through its
// handler, which a real store calls later on the event loop.
class Keychain {
  public:
    // The value, or none when there is no item or it cannot be read.
    using GetHandler = std::function<void(const std::optional<QString>& value)>;
    // None when the item was written, else the reason it was not.
    using SetHandler = std::function<void(const std::optional<QString>& error)>;

    virtual ~Keychain() = default;
    // While the store that holds the items is locked, waits until it is unlocked and reads
    // the item then: a locked store is not an empty one.
    virtual void get(const QString& account, GetHandler done) = 0;
    virtual void set(const QString& value, const QString& account, SetHandler done) = 0;
    virtual void remove(const QString& account) = 0;
};

} // namespace tw
