#pragma once

#include <QObject>

#include "platform/loop/nextturn.h"

#include <functional>
#include <memory>
#include <vector>

namespace tw {

// A connection's reports, run later on the event loop and never inside the call that raised
// them, a bounded run per turn so that other events get theirs. They run when the event loop
// has dispatched what woke it and is about to wait again, so reporting costs no wake-up of its
// own; the loop's next turn covers what is raised after that, and loops that only poll.
// Reports raised while a handler runs (its own send's completion, a receive it asked for)
// follow after that handler returns. Any handler may destroy the owner, and this queue with it.
class ReportQueue {
  public:
    // Hands over at most one due receive, as the last thing it does; false when none is due.
    explicit ReportQueue(std::function<bool()> deliverReceive);
    ~ReportQueue();

    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    void post(std::function<void()> task);
    // Something may have fallen due: bytes arrived, a receive was asked for.
    void schedule();
    // Runs what is due now instead of a turn later. Only from an event-loop callback of the
    // owner's own (a socket notifier), never inside a call of the owner's user; the last thing
    // the caller does, since a handler may destroy the owner.
    void runNow();
    // Drops the tasks not yet run.
    void clear();

  private:
    void pump();
    bool deliverOne();

    std::function<bool()> deliverReceive_;
    QObject context_; // receiver of the pump's triggers; going away drops them
    NextTurn soon_;   // runs the pump when no event loop is about to block first
    // A queue from a head index, emptied whole: it keeps its capacity, where a deque would
    // allocate and free a block every few reports.
    std::vector<std::function<void()>> tasks_;
    std::size_t head_ = 0;
    bool scheduled_ = false;
    bool pumping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tw
