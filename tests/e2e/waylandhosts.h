#pragma once

#include "e2ehost.h"
#include "waylandclientprocess.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tw::e2e {

// Driving from a Wayland desktop: host A's session on a headless compositor with the Wayland
// test client's window, host B's on Xvfb with an X client window; both programs running,
// granted and paired.
class WaylandHosts {
  public:
    // Starts both sessions and the client; before the programs start, prepare (when given)
    // readies A's "physical" devices. False with the reason.
    bool start(Compositor compositor, const std::function<bool(QString*)>& prepare, QString* error);
    void stopPrograms();

    Host& a() { return *a_; }
    Host& b() { return *b_; }
    WaylandClientProcess& client() { return client_; }

    // Both hosts and the client's lines since the mark, for failure texts.
    QByteArray both();
    // Waits, bounded, until A and B are in these control modes.
    bool modes(const QString& modeA, const QString& modeB, int timeoutMs = 10000);
    // Keeps this process's event loop going while waiting on B's display.
    static std::function<void()> idle();

  private:
    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    WaylandClientProcess client_;
};

} // namespace tw::e2e
