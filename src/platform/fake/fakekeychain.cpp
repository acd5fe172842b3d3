#include "fakekeychain.h"

namespace tw {

std::optional<QString> FakeKeychain::get(const QString& account) {
    const auto it = items.constFind(account);
    if (it == items.constEnd())
        return std::nullopt;
    return *it;
}

bool FakeKeychain::set(const QString& value, const QString& account, QString* error) {
    ++writes;
    if (failure_) {
        if (error)
            *error = *failure_;
        return false;
    }
    items.insert(account, value);
    return true;
}

void FakeKeychain::remove(const QString& account) {
    items.remove(account);
}

} // namespace tw
