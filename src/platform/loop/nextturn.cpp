#include "nextturn.h"

#include <QAbstractEventDispatcher>

#include <glib.h>

#include <memory>
#include <new>
#include <utility>

namespace tw {

namespace {

struct TurnSource {
    GSource base;
    std::function<void()> run;
    bool due;
};

TurnSource* turnSource(GSource* base) {
    return reinterpret_cast<TurnSource*>(base);
}

gboolean prepareTurn(GSource* base, gint* timeout) {
    *timeout = -1;
    return turnSource(base)->due ? TRUE : FALSE;
}

gboolean checkTurn(GSource* base) {
    return turnSource(base)->due ? TRUE : FALSE;
}

gboolean dispatchTurn(GSource* base, GSourceFunc, gpointer) {
    TurnSource* source = turnSource(base);
    source->due = false;
    // The run may destroy the owner, which destroys this source: the loop holds the source
    // (and so the function being run) until this returns.
    source->run();
    return G_SOURCE_CONTINUE;
}

void finalizeTurn(GSource* base) {
    std::destroy_at(&turnSource(base)->run);
}

GSourceFuncs turnFuncs = {prepareTurn, checkTurn, dispatchTurn, finalizeTurn, nullptr, nullptr};

} // namespace

NextTurn::NextTurn(std::function<void()> run) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
        source_ = g_source_new(&turnFuncs, sizeof(TurnSource));
        TurnSource* source = turnSource(source_);
        new (&source->run) std::function<void()>(std::move(run));
        source->due = false;
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(source_, context);
        g_main_context_unref(context);
        return;
    }
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    timer_->setInterval(0);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(run));
}

NextTurn::~NextTurn() {
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

void NextTurn::request() {
    if (source_)
        turnSource(source_)->due = true;
    else if (!timer_->isActive())
        timer_->start();
}

void NextTurn::cancel() {
    if (source_)
        turnSource(source_)->due = false;
    else
        timer_->stop();
}

} // namespace tw
