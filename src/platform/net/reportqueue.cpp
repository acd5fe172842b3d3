#include "reportqueue.h"

#include <QAbstractEventDispatcher>

#include <utility>

namespace tw {

namespace {
// Reports delivered in one go before other events get their turn.
constexpr int reportsPerTurn = 64;
} // namespace

ReportQueue::ReportQueue(std::function<bool()> deliverReceive)
    : deliverReceive_(std::move(deliverReceive)), soon_([this] { pump(); }) {
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &context_, [this] {
            if (scheduled_)
                pump();
        });
}

ReportQueue::~ReportQueue() {
    *alive_ = false;
}

void ReportQueue::post(std::function<void()> task) {
    if (head_ == tasks_.size()) {
        tasks_.clear();
        head_ = 0;
    }
    tasks_.push_back(std::move(task));
    schedule();
}

void ReportQueue::schedule() {
    if (scheduled_ || pumping_)
        return;
    scheduled_ = true;
    soon_.request();
}

void ReportQueue::runNow() {
    if (!pumping_)
        pump();
}

void ReportQueue::clear() {
    tasks_.clear();
    head_ = 0;
}

void ReportQueue::pump() {
    scheduled_ = false;
    soon_.cancel();
    pumping_ = true;
    // A handler may destroy the owner and this queue; the token outlives them and tells.
    const auto alive = alive_;
    for (int round = 0; round < reportsPerTurn; ++round) {
        if (!deliverOne()) {
            pumping_ = false;
            return;
        }
        if (!*alive)
            return;
    }
    pumping_ = false;
    schedule();
}

// Calls at most one handler, as the last thing it does; false when nothing was due.
bool ReportQueue::deliverOne() {
    if (head_ < tasks_.size()) {
        auto task = std::move(tasks_[head_++]);
        task();
        return true;
    }
    // A copy: the call may destroy this queue and the member with it.
    const auto deliverReceive = deliverReceive_;
    return deliverReceive();
}

} // namespace tw
