#pragma once

#include "socketaddress.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace tw {

class FdWatch;

// The socket under a TLS connection: a non-blocking TCP socket on the thread's event loop.
// Reads land at the end of a buffer and writes leave from one, with no buffering of its own;
// what is watched is switched only when it changes.
class TcpStream {
  public:
    enum class Io { done, wouldBlock, ended, failed };

    TcpStream(std::function<void()> onReadable, std::function<void()> onWritable);
    ~TcpStream();

    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    int descriptor() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

    // A socket a listener accepted, held from now on.
    void adopt(int fd) { fd_ = fd; }
    // Makes the adopted socket non-blocking, with the link's options, and watches it for reading.
    void prepareAdopted();
    // Starts a connect; Io::done when it connected at once, Io::wouldBlock while it is under way
    // (the socket turns writable when it ends), Io::failed with the errno in error.
    Io connect(const SocketAddress& to, int& error);
    // Once a connect under way has ended: 0, or its errno.
    int connectResult() const;

    // One read onto the end of into, of at most chunk bytes.
    Io read(QByteArray& into, std::size_t chunk, int& error);
    // Writes from from[sent] on until the socket takes no more; adds what it took to sent.
    Io write(const QByteArray& from, qsizetype& sent, int& error);

    void watch(bool readable, bool writable);
    // No more notifications; the socket stays open.
    void stopWatching();
    // Closes the socket now.
    void close();
    // Hands the socket over to be closed once pending has left, or a grace period is over.
    void closeAfter(QByteArray pending);

  private:
    void startWatching();

    std::function<void()> onReadable_;
    std::function<void()> onWritable_;
    int fd_ = -1;
    std::unique_ptr<FdWatch> watch_;
};

} // namespace tw
