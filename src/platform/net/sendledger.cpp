#include "sendledger.h"

#include <utility>

namespace tw {

void SendLedger::hold(const QByteArray& bytes, Connection::SendHandler completion) {
    held_.push_back({bytes, std::move(completion)});
}

std::deque<SendLedger::Held> SendLedger::takeHeld() {
    return std::exchange(held_, {});
}

void SendLedger::add(qint64 bytes, Connection::SendHandler completion) {
    queued_ += bytes;
    if (inFlightHead_ == inFlight_.size()) {
        inFlight_.clear();
        inFlightHead_ = 0;
    }
    inFlight_.push_back({queued_, std::move(completion)});
}

int SendLedger::written(qint64 bytes) {
    written_ += bytes;
    int due = 0;
    while (inFlightHead_ < inFlight_.size() && inFlight_[inFlightHead_].end <= written_) {
        auto completion = std::move(inFlight_[inFlightHead_++].completion);
        if (!completion)
            continue;
        if (dueHead_ == due_.size()) {
            due_.clear();
            dueHead_ = 0;
        }
        due_.push_back(std::move(completion));
        ++due;
    }
    return due;
}

void SendLedger::runDue() {
    if (dueHead_ == due_.size())
        return;
    // Moved out first: the completion may destroy the connection and this ledger with it.
    auto completion = std::move(due_[dueHead_++]);
    completion(std::nullopt);
}

std::vector<Connection::SendHandler> SendLedger::takeWaiting() {
    std::vector<Connection::SendHandler> waiting;
    for (auto& held : std::exchange(held_, {})) {
        if (held.completion)
            waiting.push_back(std::move(held.completion));
    }
    for (std::size_t i = inFlightHead_; i < inFlight_.size(); ++i) {
        if (inFlight_[i].completion)
            waiting.push_back(std::move(inFlight_[i].completion));
    }
    inFlight_.clear();
    inFlightHead_ = 0;
    return waiting;
}

void SendLedger::clear() {
    held_.clear();
    inFlight_.clear();
    inFlightHead_ = 0;
    due_.clear();
    dueHead_ = 0;
}

} // namespace tw
