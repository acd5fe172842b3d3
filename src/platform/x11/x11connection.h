#pragma once

#include <QByteArray>
#include <QObject>

#include "x11handles.h"

#include <functional>
#include <memory>

namespace tw {

class FdWatch;

// The display connection and its event loop: events are read on the main thread as the
// socket becomes readable, and again before the loop blocks, since round trips and writes
// queue events without making the socket readable. Requests made while a batch of events is
// handled go out in one write at its end.
class X11Connection final : public QObject {
  public:
    // None when the display cannot be opened.
    static std::unique_ptr<X11Connection> open(const QByteArray& displayName);
    // Waits until the server has handled every request, so that releases and ungrabs are done.
    ~X11Connection() override;

    Display* display() const { return dpy_; }
    // The display's own connection, which owns the event queue: Xlib never reads events, so
    // no Xlib call reads the socket to look for them.
    xcb_connection_t* xcb() const { return conn_; }
    Window root() const { return root_; }

    // Starts reading: every event goes to onEvent (refused requests are dropped), and onBatchEnd
    // runs once the queue is empty.
    void start(std::function<void(xcb_generic_event_t*)> onEvent, std::function<void()> onBatchEnd);
    // Reads and handles every event the connection holds.
    void processPendingEvents();
    // Sends now, or at the end of the batch being handled.
    void flushLater();
    void flush();
    // For loops that never block: after a round trip, handles what it queued soon.
    void scheduleDrain();
    // Returns once the server has handled every request sent so far.
    void sync();

  private:
    explicit X11Connection(x11::DisplayHandle display);
    void handleEvents(xcb_generic_event_t* first);
    void beforeBlocking();

    x11::DisplayHandle display_;
    Display* dpy_ = nullptr;
    xcb_connection_t* conn_ = nullptr;
    Window root_ = 0;
    std::function<void(xcb_generic_event_t*)> onEvent_;
    std::function<void()> onBatchEnd_;
    std::unique_ptr<FdWatch> watch_;
    bool processing_ = false;
    bool drainScheduled_ = false;
    // An event taken off the queue to see whether it held any; it is handled first.
    x11::XcbEvent held_;
    bool flushPending_ = false;
    // Requests sent since the loop last blocked.
    bool sent_ = false;
};

} // namespace tw
