#pragma once

#include <avahi-common/watch.h>

#include <set>

namespace tw {

// Avahi's poll abstraction on the Qt event loop of the current thread: socket notifiers for
// watches, single-shot timers for timeouts. Must outlive every client made with api().
class QtAvahiPoll {
  public:
    QtAvahiPoll();
    ~QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

  private:
    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                                AvahiWatchCallback callback, void* userdata);
    static void watchUpdate(AvahiWatch* w, AvahiWatchEvent events);
    static AvahiWatchEvent watchGetEvents(AvahiWatch* w);
    static void watchFree(AvahiWatch* w);
    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                    AvahiTimeoutCallback callback, void* userdata);
    static void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv);
    static void timeoutFree(AvahiTimeout* t);

    AvahiPoll api_;
    std::set<AvahiWatch*> watches_;
    std::set<AvahiTimeout*> timeouts_;
};

} // namespace tw
