#pragma once

#include "link/keychain.h"

#include <QMap>
#include <QString>

namespace tw {

// Secret items kept in memory; writes can be made to fail to exercise error paths.
class FakeKeychain final : public Keychain {
  public:
    std::optional<QString> get(const QString& account) override;
    bool set(const QString& value, const QString& account, QString* error) override;
    void remove(const QString& account) override;

    // While set, every write fails with this reason and leaves the items as they were.
    void failWrites(const QString& reason) { failure_ = reason; }
    void allowWrites() { failure_.reset(); }

    QMap<QString, QString> items;
    int writes = 0;

  private:
    std::optional<QString> failure_;
};

} // namespace tw
