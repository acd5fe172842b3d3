#pragma once

#include <QString>

namespace tw {

class Ctl;

// hosts, pair show|join|cancel and unpair.
class PairingCommands {
  public:
    explicit PairingCommands(Ctl& ctl) : ctl_(ctl) {}

    void hosts();
    void show();
    // host: a listed host's id or name, or an address.
    void join(const QString& host, const QString& code);
    void cancel();
    void unpair();

  private:
    void joinAddress(const QString& address, const QString& code);
    void waitForJoin();

    Ctl& ctl_;
};

} // namespace tw
