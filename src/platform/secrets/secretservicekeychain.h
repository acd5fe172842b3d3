#pragma once

#include "link/keychain.h"

#include <QByteArray>

#include <chrono>

namespace tw {

// Keychain items in the freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC), one item
// per account in the default collection, found by the attributes "service" and "account".
class SecretServiceKeychain final : public Keychain {
  public:
    // A call that has not finished after callLimit is cancelled: a locked collection waiting
    // for a prompt nobody answers must not freeze the program.
    explicit SecretServiceKeychain(const QString& service,
                                   std::chrono::milliseconds callLimit = std::chrono::seconds(10));

    std::optional<QString> get(const QString& account) override;
    bool set(const QString& value, const QString& account, QString* error) override;
    void remove(const QString& account) override;

  private:
    QByteArray service_;
    std::chrono::milliseconds callLimit_;
};

} // namespace tw
