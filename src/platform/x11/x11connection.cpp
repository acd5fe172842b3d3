#include <QAbstractEventDispatcher>

#include "x11connection.h"

#include "platform/loop/fdwatch.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>

namespace tw {

namespace {

// Xlib's default handler ends the process; a refused request must not.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QByteArray& displayName) {
    x11::DisplayHandle display(
        XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
    if (!display)
        return nullptr;
    XSetEventQueueOwner(display.get(), XCBOwnsEventQueue);
    XSetErrorHandler(ignoreXErrors);
    return std::unique_ptr<X11Connection>(new X11Connection(std::move(display)));
}

X11Connection::X11Connection(x11::DisplayHandle display)
    : display_(std::move(display)), dpy_(display_.get()), conn_(XGetXCBConnection(dpy_)),
      root_(DefaultRootWindow(dpy_)) {}

X11Connection::~X11Connection() {
    XSync(dpy_, False);
}

void X11Connection::start(std::function<void(xcb_generic_event_t*)> onEvent,
                          std::function<void()> onBatchEnd) {
    onEvent_ = std::move(onEvent);
    onBatchEnd_ = std::move(onBatchEnd);
    watch_ = std::make_unique<FdWatch>(xcb_get_file_descriptor(conn_),
                                       [this] { processPendingEvents(); });
    watch_->watch(true, false);
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &X11Connection::beforeBlocking);
    XFlush(dpy_);
}

void X11Connection::processPendingEvents() {
    if (processing_)
        return;
    // One read of the socket, unless a round trip already queued what it held.
    handleEvents(held_ ? held_.release() : xcb_poll_for_event(conn_));
    if (watch_ && xcb_connection_has_error(conn_))
        watch_->watch(false, false);
}

void X11Connection::handleEvents(xcb_generic_event_t* first) {
    processing_ = true;
    // The handlers' own round trips may queue more; they are taken from the queue, unread.
    for (x11::XcbEvent event(first); event; event.reset(xcb_poll_for_queued_event(conn_))) {
        // A refused request, ignored like the ones Xlib reports.
        if ((event->response_type & 0x7F) != 0 && onEvent_)
            onEvent_(event.get());
    }
    if (onBatchEnd_)
        onBatchEnd_();
    processing_ = false;
    if (flushPending_) {
        flushPending_ = false;
        flush();
    }
}

void X11Connection::beforeBlocking() {
    if (processing_)
        return;
    // Round trips and writes may have queued events: the socket will not signal them.
    handleEvents(held_ ? held_.release() : xcb_poll_for_queued_event(conn_));
    if (!sent_)
        return;
    sent_ = false;
    // Xlib keeps a note of each of its requests until it next waits for a reply. Read from the
    // display, not with XNextRequest, which takes the socket from XCB (an allocation) to ask.
    if (NextRequest(dpy_) - LastKnownRequestProcessed(dpy_) > 4096) {
        XSync(dpy_, False);
        handleEvents(xcb_poll_for_queued_event(conn_));
    }
}

void X11Connection::scheduleDrain() {
    // Taking one event off the queue tells whether it holds any, without a syscall.
    if (drainScheduled_ || processing_)
        return;
    if (!held_)
        held_.reset(xcb_poll_for_queued_event(conn_));
    if (!held_)
        return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            drainScheduled_ = false;
            if (!processing_)
                handleEvents(held_ ? held_.release() : xcb_poll_for_queued_event(conn_));
        },
        Qt::QueuedConnection);
}

void X11Connection::flushLater() {
    if (processing_)
        flushPending_ = true;
    else
        flush();
}

void X11Connection::flush() {
    // Requests go out from whichever of Xlib and XCB holds them; neither reads for events.
    // Xlib holds some only in its own buffer, and only while it has the socket: asking it to
    // flush with none there would take the socket back from XCB (a lock and an allocation)
    // for every posted event.
    if (dpy_->bufptr != dpy_->buffer)
        XFlush(dpy_);
    xcb_flush(conn_);
    sent_ = true;
    scheduleDrain();
}

void X11Connection::sync() {
    XSync(dpy_, False);
    scheduleDrain();
}

} // namespace tw
