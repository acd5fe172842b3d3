#include "qtavahipoll.h"

#include <avahi-common/timeval.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

// Avahi leaves these two types for the poll implementation to define.
struct AvahiWatch {
    std::set<AvahiWatch*>* registry = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    std::set<AvahiTimeout*>* registry = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
};

namespace tw {
namespace {

// The callback may free the watch or timeout it is called for: nothing may touch it afterwards,
// and its Qt objects are only ever deleted later, never inside their own signal.
void fire(AvahiWatch* w, AvahiWatchEvent event) {
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
}

void dispose(QObject* o) {
    if (!o)
        return;
    o->disconnect();
    o->deleteLater();
}

void arm(AvahiTimeout* t, const struct timeval* tv) {
    t->timer->stop();
    if (!tv)
        return;
    // Round up: a timer that fires early makes avahi re-arm it at once, over and over.
    const AvahiUsec age = avahi_age(tv);
    const qint64 ms = age >= 0 ? 0 : (-age + 999) / 1000;
    t->timer->start(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
}

} // namespace

QtAvahiPoll::QtAvahiPoll()
    : api_{this,       &watchNew,   &watchUpdate,   &watchGetEvents,
           &watchFree, &timeoutNew, &timeoutUpdate, &timeoutFree} {}

QtAvahiPoll::~QtAvahiPoll() {
    // Whatever avahi did not free (it frees all when its client is freed first).
    while (!watches_.empty())
        watchFree(*watches_.begin());
    while (!timeouts_.empty())
        timeoutFree(*timeouts_.begin());
}

AvahiWatch* QtAvahiPoll::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                                  AvahiWatchCallback callback, void* userdata) {
    auto* self = static_cast<QtAvahiPoll*>(api->userdata);
    auto w = std::make_unique<AvahiWatch>();
    w->registry = &self->watches_;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    AvahiWatch* raw = w.get();
    watchUpdate(raw, events);
    self->watches_.insert(raw);
    return w.release();
}

void QtAvahiPoll::watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    // Errors and hang-ups show as readability; libdbus then finds them on read.
    const bool wantRead = (events & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) != 0;
    const bool wantWrite = (events & AVAHI_WATCH_OUT) != 0;
    // Notifiers only for what is asked: libdbus keeps separate read and write watches on one
    // socket, and Qt takes one notifier per socket and direction.
    if (wantRead && !w->read) {
        w->read = new QSocketNotifier(w->fd, QSocketNotifier::Read);
        QObject::connect(w->read, &QSocketNotifier::activated, [w] { fire(w, AVAHI_WATCH_IN); });
    }
    if (wantWrite && !w->write) {
        w->write = new QSocketNotifier(w->fd, QSocketNotifier::Write);
        QObject::connect(w->write, &QSocketNotifier::activated, [w] { fire(w, AVAHI_WATCH_OUT); });
    }
    if (w->read)
        w->read->setEnabled(wantRead);
    if (w->write)
        w->write->setEnabled(wantWrite);
}

AvahiWatchEvent QtAvahiPoll::watchGetEvents(AvahiWatch* w) {
    return w->happened;
}

void QtAvahiPoll::watchFree(AvahiWatch* w) {
    if (w->read)
        w->read->setEnabled(false);
    if (w->write)
        w->write->setEnabled(false);
    dispose(w->read);
    dispose(w->write);
    w->registry->erase(w);
    delete w;
}

AvahiTimeout* QtAvahiPoll::timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                      AvahiTimeoutCallback callback, void* userdata) {
    auto* self = static_cast<QtAvahiPoll*>(api->userdata);
    auto t = std::make_unique<AvahiTimeout>();
    t->registry = &self->timeouts_;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    AvahiTimeout* raw = t.get();
    QObject::connect(t->timer, &QTimer::timeout, [raw] { raw->callback(raw, raw->userdata); });
    arm(raw, tv);
    self->timeouts_.insert(raw);
    return t.release();
}

void QtAvahiPoll::timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    arm(t, tv);
}

void QtAvahiPoll::timeoutFree(AvahiTimeout* t) {
    t->timer->stop();
    dispose(t->timer);
    t->registry->erase(t);
    delete t;
}

} // namespace tw
