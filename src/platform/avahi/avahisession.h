#pragma once

#include "avahihandles.h"
#include "qtavahipoll.h"

#include "core/neterror.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

namespace tw::avahi {

// One connection to avahi-daemon, shared by the advertisers and browsers of one AvahiDiscovery.
// The daemon may be absent, go away or come back: the client is made with NO_FAIL, a client that
// failed (the daemon left) is replaced by a new one that waits for the daemon, and observers are
// told so that they drop and later recreate their objects.
class AvahiSession final : public QObject {
  public:
    enum class Event {
        running,     // the daemon serves: create browsers, register services
        registering, // the daemon withdrew our records (host name collision or re-registration)
        lost,        // the client is dead: free every group, browser and resolver now
    };
    class Observer {
      public:
        virtual void sessionEvent(Event event) = 0;

      protected:
        ~Observer() = default;
    };

    AvahiSession();
    ~AvahiSession() override;

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

    // Connects if there is no client yet; returns at once (the daemon is waited for, not polled).
    void connect();
    // The client, when it is in the running state; otherwise null.
    AvahiClient* runningClient() const;
    // Why there is no running client, for the state handlers.
    NetError notRunningReason() const;
    // The daemon is there and serves (also while it registers its host name).
    bool daemonRunning() const;
    // Told of each change of daemonRunning(), later on the event loop; connects if need be.
    void watchRunning(std::function<void(bool)> handler);
    static NetError errorOf(int avahiError);

  private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    void notify(Event event);
    void replaceClient();
    void updateRunning();

    QtAvahiPoll poll_; // first member: outlives the client
    ClientPtr client_;
    bool creating_ = false;
    int lastError_ = 0;
    QTimer retry_;
    std::vector<Observer*> observers_;
    std::vector<std::function<void(bool)>> runningHandlers_;
    bool reportedRunning_ = false;
};

} // namespace tw::avahi
