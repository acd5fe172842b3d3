#pragma once

#include <QString>

#include <optional>

namespace tw {

// Secret items of this application, one per account name.
class Keychain {
public:
    virtual ~Keychain() = default;
    // None when there is no item or it cannot be read.
    virtual std::optional<QString> get(const QString& account) = 0;
    // False, with the reason in *error when given, when the item could not be written.
    virtual bool set(const QString& value, const QString& account, QString* error) = 0;
    virtual void remove(const QString& account) = 0;
};

} // namespace tw
