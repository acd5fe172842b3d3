#pragma once

#include "core/connection.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <cstddef>
#include <optional>

namespace tw {

// A scripted connection for unit tests. The test plays the peer: it makes the connection
// ready, feeds bytes in chunks of any size, ends the stream or fails it, and reads back what
// was sent. Like the real connection, every handler runs later on the event loop, never
// inside the call that caused it (setSynchronous(true) turns that off, to check that a
// caller copes with handlers that run at once).
//
// A test usually keeps a raw pointer to the fake while its owner (a Channel) holds it:
//     auto connection = std::make_unique<FakeConnection>();
//     FakeConnection* fake = connection.get();
//     auto channel = Channel::create(std::move(connection));
// The pointer is valid as long as the channel is.
//
// After cancel() no handler is called again except one cancelled report to a state handler
// still installed; pending completions are released without being called.
class FakeConnection final : public Connection {
  public:
    FakeConnection();
    ~FakeConnection() override;

    // Connection
    void setStateHandler(StateHandler handler) override;
    void start() override;
    void cancel() override;
    void receive(std::size_t length, ReceiveHandler completion) override;
    void send(const QByteArray& bytes, SendHandler completion) override;

    // Peer side, for the test.
    // start() goes on to preparing and then ready by itself (the default); when off, the
    // test calls becomeReady().
    void setReadyOnStart(bool on) { readyOnStart_ = on; }
    void setSynchronous(bool on) { synchronous_ = on; }
    void becomeReady();
    void reportState(State state, const std::optional<NetError>& error = std::nullopt);
    void feed(const QByteArray& bytes);
    // The peer closed its side: a pending or later receive gets what is left, then nothing.
    void endStream();
    // The outstanding or next receive completes with this error.
    void failReceive(const NetError& error);
    // Every later send completes with this error (none: sends succeed again).
    void setSendError(const std::optional<NetError>& error) { sendError_ = error; }

    bool isStarted() const { return started_; }
    bool isCancelled() const { return cancelled_; }
    bool hasStateHandler() const { return static_cast<bool>(stateHandler_); }
    // Length asked for by the outstanding receive, if one is outstanding.
    std::optional<std::size_t> pendingReceive() const;
    // How many receives were issued so far.
    int receiveCount() const { return receiveCount_; }
    // Each send's buffer, in order.
    const QList<QByteArray>& sent() const { return sent_; }
    QByteArray sentBytes() const;
    // Bytes fed but not yet taken by a receive.
    qsizetype buffered() const { return buffer_.size(); }

  private:
    void post(std::function<void()> task);
    void serve();

    QObject context_;
    StateHandler stateHandler_;
    std::optional<std::size_t> wanted_;
    ReceiveHandler receiveHandler_;
    QByteArray buffer_;
    std::optional<NetError> receiveError_;
    std::optional<NetError> sendError_;
    QList<QByteArray> sent_;
    int receiveCount_ = 0;
    bool readyOnStart_ = true;
    bool synchronous_ = false;
    bool started_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    bool serving_ = false;
};

} // namespace tw
