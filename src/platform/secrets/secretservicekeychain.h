#pragma once

#include "link/keychain.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <vector>

namespace tw {

// Keychain items in the freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC), one item
// per account in the default collection, found by the attributes "service" and "account".
// libsecret's asynchronous calls, answered on the GLib main context that Qt's event loop runs:
// the loop never waits for the keyring.
class SecretServiceKeychain final : public Keychain {
  public:
    // A call that has not been answered after callLimit is cancelled: a service that hangs, or a
    // prompt nobody answers, must not leave a write pending for ever. Waiting for a locked
    // collection to be unlocked has no limit.
    explicit SecretServiceKeychain(const QString& service,
                                   std::chrono::milliseconds callLimit = std::chrono::seconds(10));
    ~SecretServiceKeychain() override;

    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    void get(const QString& account, GetHandler done) override;
    void set(const QString& value, const QString& account, SetHandler done) override;
    void remove(const QString& account) override;

    struct Call;

  private:
    Call& add(std::unique_ptr<Call> call);
    void finished(Call* call);

    QByteArray service_;
    std::chrono::milliseconds callLimit_;
    std::vector<std::unique_ptr<Call>> calls_;
};

} // namespace tw
