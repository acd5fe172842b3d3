#include "fdwatch.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <glib.h>

#include <memory>
#include <new>
#include <utility>

namespace tw {

namespace {

struct WatchSource {
    GSource base;
    std::function<void()> onReadable;
    std::function<void()> onWritable;
    gpointer tag;
    // What is watched: a failure or hang-up, which poll reports whatever was asked, reaches only
    // the side that is watched, as with Qt's notifiers.
    bool reading;
    bool writing;
};

WatchSource* watchSource(GSource* base) {
    return reinterpret_cast<WatchSource*>(base);
}

// What Qt's notifiers report as readable and as writable.
constexpr GIOCondition readConditions = GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR);
constexpr GIOCondition writeConditions = GIOCondition(G_IO_OUT | G_IO_ERR);

gboolean dispatchWatch(GSource* base, GSourceFunc, gpointer) {
    WatchSource* source = watchSource(base);
    const unsigned ready = g_source_query_unix_fd(base, source->tag);
    // The loop holds the source while this runs: a call back that destroys the owner destroys
    // the source, and what is left is skipped.
    if (source->reading && (ready & (readConditions | G_IO_NVAL)) && source->onReadable)
        source->onReadable();
    if (g_source_is_destroyed(base))
        return G_SOURCE_REMOVE;
    if (source->writing && (ready & (writeConditions | G_IO_NVAL)) && source->onWritable)
        source->onWritable();
    return G_SOURCE_CONTINUE;
}

void finalizeWatch(GSource* base) {
    WatchSource* source = watchSource(base);
    std::destroy_at(&source->onReadable);
    std::destroy_at(&source->onWritable);
}

GSourceFuncs watchFuncs = {nullptr, nullptr, dispatchWatch, finalizeWatch, nullptr, nullptr};

} // namespace

FdWatch::FdWatch(int fd, std::function<void()> onReadable, std::function<void()> onWritable) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
        source_ = g_source_new(&watchFuncs, sizeof(WatchSource));
        WatchSource* source = watchSource(source_);
        new (&source->onReadable) std::function<void()>(std::move(onReadable));
        new (&source->onWritable) std::function<void()>(std::move(onWritable));
        source->tag = g_source_add_unix_fd(source_, fd, GIOCondition(0));
        source->reading = false;
        source->writing = false;
        tag_ = source->tag;
        // As Qt's own sources: a handler that runs a nested loop still gets its events.
        g_source_set_can_recurse(source_, TRUE);
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(source_, context);
        g_main_context_unref(context);
        return;
    }
    readNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    const auto call = [](std::function<void()> f) {
        return [f = std::move(f)] {
            if (f)
                f();
        };
    };
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(),
                     call(std::move(onReadable)));
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, writeNotifier_.get(),
                     call(std::move(onWritable)));
}

FdWatch::~FdWatch() {
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

void FdWatch::watch(bool readable, bool writable) {
    if (readable == reading_ && writable == writing_)
        return;
    reading_ = readable;
    writing_ = writable;
    if (source_) {
        watchSource(source_)->reading = readable;
        watchSource(source_)->writing = writable;
        g_source_modify_unix_fd(
            source_, tag_,
            GIOCondition((readable ? readConditions : 0) | (writable ? writeConditions : 0)));
        return;
    }
    readNotifier_->setEnabled(readable);
    writeNotifier_->setEnabled(writable);
}

} // namespace tw
