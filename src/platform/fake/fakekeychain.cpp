/*
 * Reads go to the map or, while locked, to a queue that unlock() replays through get(), so a held
 * read sees the items as they are then.
 */
#include "fakekeychain.h"

namespace tw {

void FakeKeychain::get(const QString& account, GetHandler done) {
    if (locked_) {
        pending_.append({account, std::move(done)});
        return;
    }
    const auto it = items.constFind(account);
    done(it == items.constEnd() ? std::nullopt : std::optional<QString>(*it));
}

void FakeKeychain::set(const QString& value, const QString& account, SetHandler done) {
    ++writes;
    if (failure_) {
        done(failure_);
        return;
    }
    items.insert(account, value);
    done(std::nullopt);
}

void FakeKeychain::remove(const QString& account) {
    items.remove(account);
}

void FakeKeychain::unlock() {
    locked_ = false;
    // Emptied first, because a handler may lock again and queue new reads during the loop.
    const auto pending = std::exchange(pending_, {});
    for (const auto& [account, done] : pending)
        get(account, done);
}

} // namespace tw
