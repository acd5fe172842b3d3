#pragma once

#include "core/connection.h"

#include <QByteArray>

#include <optional>

namespace tw {

// Decrypted bytes on their way to the one receive a connection's user asked for. The content
// handed over reuses one buffer from frame to frame unless its taker keeps a copy, so steady
// small frames allocate nothing.
class ReceiveBuffer {
  public:
    struct Handover {
        QByteArray content;
        std::optional<NetError> error;
        Connection::ReceiveHandler handler;
    };

    // Where the record layer appends.
    QByteArray& plain() { return plain_; }

    void ask(std::size_t length, Connection::ReceiveHandler handler);
    bool asked() const { return wanted_.has_value(); }
    // The receive asked for is dropped unanswered.
    void drop();
    // How much to hold ahead of the reader: at least the receive asked for.
    qsizetype target(qsizetype readAhead) const;
    // The bytes asked for are all here.
    bool satisfied() const { return wanted_ && plain_.size() >= static_cast<qsizetype>(*wanted_); }

    // Takes the receive asked for, with its bytes, or with what is left when the stream failed
    // (error) or ended (none).
    Handover take(const std::optional<NetError>& error);
    // The content's storage back, for the next handover.
    void reuse(QByteArray content) { spare_ = std::move(content); }

  private:
    QByteArray plain_; // decrypted, not yet handed out
    QByteArray spare_;
    std::optional<std::size_t> wanted_;
    Connection::ReceiveHandler handler_;
};

} // namespace tw
