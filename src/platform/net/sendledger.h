#pragma once

#include "core/connection.h"

#include <QByteArray>

#include <deque>
#include <vector>

namespace tw {

// A connection's sends from their encryption until the socket has taken the last byte of
// their ciphertext, and their completions until they are reported. Both queues run from a head
// index and are emptied whole, so they keep their capacity: a steady stream of sends
// allocates nothing.
class SendLedger {
  public:
    struct Held {
        QByteArray bytes;
        Connection::SendHandler completion;
    };
    // A send made before the handshake is over, to be encrypted once it is.
    void hold(const QByteArray& bytes, Connection::SendHandler completion);
    std::deque<Held> takeHeld();

    // A send whose ciphertext is the next `bytes` bytes of the stream.
    void add(qint64 bytes, Connection::SendHandler completion);
    // The socket took `bytes` more. Returns how many completions fell due; each is to be run
    // by one call of runDue().
    int written(qint64 bytes);
    // Runs the oldest completion that fell due, with success.
    void runDue();
    // The completions of the sends held or not taken whole by the socket, for failing them.
    std::vector<Connection::SendHandler> takeWaiting();
    void clear();

  private:
    struct InFlight {
        qint64 end; // position in the stream where this send's ciphertext ends
        Connection::SendHandler completion;
    };
    std::deque<Held> held_;
    std::vector<InFlight> inFlight_;
    std::size_t inFlightHead_ = 0;
    std::vector<Connection::SendHandler> due_;
    std::size_t dueHead_ = 0;
    qint64 written_ = 0; // ciphertext bytes the socket has taken
    qint64 queued_ = 0;  // ciphertext bytes produced
};

} // namespace tw
