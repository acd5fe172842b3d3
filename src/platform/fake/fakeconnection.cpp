/*
 * Matches scripted bytes with one outstanding receive. receive() records what is wanted, while
 * feed(), endStream() and failReceive() change what is available; each of them then calls serve(),
 * which completes the request once it can be met. Handlers run through post(), either queued or at
 * once. Completions test cancelled_ again when they run, because a cancel may come after they were
 * posted.
 */
#include "fakeconnection.h"

#include <QMetaObject>

#include <utility>

namespace tw {

FakeConnection::FakeConnection() = default;
FakeConnection::~FakeConnection() = default;

void FakeConnection::post(std::function<void()> task) {
    if (synchronous_) {
        task();
        return;
    }
    // Bound to context_: a task still queued when the fake goes away is dropped.
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void FakeConnection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void FakeConnection::start() {
    if (started_ || cancelled_)
        return;
    started_ = true;
    if (readyOnStart_) {
        reportState(State::preparing);
        reportState(State::ready);
    }
}

void FakeConnection::becomeReady() {
    reportState(State::ready);
}

void FakeConnection::reportState(State state, const std::optional<NetError>& error) {
    if (cancelled_)
        return;
    post([this, state, error] {
        // A cancel between posting and running wins, as on a real connection.
        if (cancelled_ && state != State::cancelled)
            return;
        auto handler = stateHandler_; // the handler may replace itself
        if (handler)
            handler(state, error);
    });
}

void FakeConnection::cancel() {
    if (cancelled_)
        return;
    // Set before anything is posted, so completions already in the queue return without calling
    // their handlers.
    cancelled_ = true;
    wanted_.reset();
    receiveHandler_ = nullptr;
    if (!stateHandler_)
        return;
    post([this] {
        auto handler = stateHandler_;
        if (handler)
            handler(State::cancelled, std::nullopt);
    });
}

void FakeConnection::receive(std::size_t length, ReceiveHandler completion) {
    if (cancelled_)
        return;
    Q_ASSERT(!wanted_); // one receive at a time
    ++receiveCount_;
    wanted_ = length;
    receiveHandler_ = std::move(completion);
    serve();
}

void FakeConnection::send(const QByteArray& bytes, SendHandler completion) {
    if (cancelled_)
        return;
    // A failing send leaves no trace in sent_. The error is copied into the task, so a later
    // setSendError() does not alter this send's outcome.
    if (!sendError_)
        sent_.append(bytes);
    post([this, error = sendError_, completion = std::move(completion)] {
        if (cancelled_)
            return;
        if (completion)
            completion(error);
    });
}

void FakeConnection::feed(const QByteArray& bytes) {
    buffer_.append(bytes);
    serve();
}

void FakeConnection::endStream() {
    ended_ = true;
    serve();
}

void FakeConnection::failReceive(const NetError& error) {
    receiveError_ = error;
    serve();
}

std::optional<std::size_t> FakeConnection::pendingReceive() const {
    return wanted_;
}

QByteArray FakeConnection::sentBytes() const {
    QByteArray all;
    for (const auto& bytes : sent_)
        all.append(bytes);
    return all;
}

void FakeConnection::serve() {
    // Re-entered from a handler that ran synchronously and asked for more: the loop below
    // picks that request up, so a long stream does not grow the stack.
    if (serving_)
        return;
    serving_ = true;
    while (!cancelled_ && wanted_) {
        const auto length = static_cast<qsizetype>(*wanted_);
        QByteArray content;
        std::optional<NetError> error;
        // A scripted error goes before buffered data, is used once, and hands over the whole
        // buffer, even if that is more than was asked for.
        if (receiveError_) {
            error = std::exchange(receiveError_, std::nullopt);
            content = std::exchange(buffer_, {});
        } else if (buffer_.size() >= length) {
            // With 10 bytes buffered and 4 wanted, 4 are delivered and 6 stay for the next
            // receive.
            content = buffer_.left(length);
            buffer_.remove(0, length);
        } else if (ended_) {
            // After the end a short rest is delivered as it is; later receives complete with empty
            // content.
            content = std::exchange(buffer_, {});
        } else {
            // Too few bytes so far: the request stays outstanding until another call to serve()
            // can meet it.
            break;
        }
        // The request is cleared before posting because a synchronous handler may call receive()
        // at once, which asserts that none is outstanding. Clearing it afterwards would wipe out
        // the new request.
        wanted_.reset();
        auto handler = std::exchange(receiveHandler_, nullptr);
        post([this, handler = std::move(handler), content = std::move(content), error] {
            if (cancelled_)
                return;
            handler(content, error);
        });
    }
    serving_ = false;
}

} // namespace tw
