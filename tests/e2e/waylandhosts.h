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
    // How A's "physical" input is posted (a command of the test client: "key 30 1", "rel 40
    // 30"); the client's own virtual devices unless set.
    void setPost(std::function<bool(const QString&)> post) { post_ = std::move(post); }
    bool post(const QStringList& commands);

    Host& a() { return *a_; }
    Host& b() { return *b_; }
    WaylandClientProcess& client() { return client_; }

    // Both hosts and the client's lines since the mark, for failure texts.
    QByteArray both();
    // Waits, bounded, until A and B are in these control modes.
    bool modes(const QString& modeA, const QString& modeB, int timeoutMs = 10000);
    // Keeps this process's event loop going while waiting on B's display.
    static std::function<void()> idle();

    // Steps both tests take; each true once it is seen done, within a bound.
    // A drives B, asked through A's control interface.
    bool driveB();
    // The "Go to this Mac" shortcut on A's keyboard: B drives A.
    bool goToThisMac();
    // B's control interface ends the control; each machine its own again.
    bool separate();
    // A's mouse moves by (40, 30) while A drives B: B's pointer moves as much.
    bool motionArrivesOnB();

    // A key and a button held on B while A drives it, then takeFocus gives another window of
    // A the focus, as a dialog or the lock screen would: control comes back to A with
    // nothing left held on B. Fails the running test function.
    void checkFocusTakenOnA(const std::function<bool()>& takeFocus);

  private:
    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    WaylandClientProcess client_;
    std::function<bool(const QString&)> post_;
};

} // namespace tw::e2e
