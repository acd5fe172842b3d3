#pragma once

#include "link/keychain.h"

#include <QList>
#include <QMap>
#include <QString>

namespace tw {

// Secret items kept in memory. It answers inside the call, as a store in memory can; writes can
// be made to fail, and the store can be locked, which holds reads until it is unlocked.
class FakeKeychain final : public Keychain {
  public:
    void get(const QString& account, GetHandler done) override;
    void set(const QString& value, const QString& account, SetHandler done) override;
    void remove(const QString& account) override;

    // While set, every write fails with this reason and leaves the items as they were.
    void failWrites(const QString& reason) { failure_ = reason; }
    void allowWrites() { failure_.reset(); }
    // Reads made while locked are answered by unlock().
    void lock() { locked_ = true; }
    void unlock();
    int pendingReads() const { return static_cast<int>(pending_.size()); }

    QMap<QString, QString> items;
    int writes = 0;

  private:
    std::optional<QString> failure_;
    bool locked_ = false;
    QList<std::pair<QString, GetHandler>> pending_;
};

} // namespace tw
