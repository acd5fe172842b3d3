#include "tcpstream.h"

#include "socketcloser.h"

#include "platform/loop/fdwatch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tw {

TcpStream::TcpStream(std::function<void()> onReadable, std::function<void()> onWritable)
    : onReadable_(std::move(onReadable)), onWritable_(std::move(onWritable)) {}

TcpStream::~TcpStream() {
    close();
}

void TcpStream::prepareAdopted() {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    applySocketOptions(fd_);
    startWatching();
}

TcpStream::Io TcpStream::connect(const SocketAddress& to, int& error) {
    fd_ = ::socket(to.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = errno;
        return Io::failed;
    }
    applySocketOptions(fd_);
    startWatching();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to.storage), to.length) == 0)
        return Io::done;
    if (errno != EINPROGRESS) {
        error = errno;
        return Io::failed;
    }
    return Io::wouldBlock;
}

int TcpStream::connectResult() const {
    int problem = 0;
    socklen_t size = sizeof problem;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &problem, &size) != 0)
        return errno;
    return problem;
}

TcpStream::Io TcpStream::read(QByteArray& into, std::size_t chunk, int& error) {
    const qsizetype at = into.size();
    into.resize(at + static_cast<qsizetype>(chunk));
    ssize_t n = -1;
    do {
        n = ::recv(fd_, into.data() + at, chunk, 0);
    } while (n < 0 && errno == EINTR);
    into.resize(at + std::max<qsizetype>(n, 0));
    if (n > 0)
        return Io::done;
    if (n == 0)
        return Io::ended;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Io::wouldBlock;
    error = errno;
    return Io::failed;
}

TcpStream::Io TcpStream::write(const QByteArray& from, qsizetype& sent, int& error) {
    while (sent < from.size()) {
        const ssize_t n = ::send(fd_, from.constData() + sent,
                                 static_cast<std::size_t>(from.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Io::wouldBlock;
        error = n < 0 ? errno : EPIPE;
        return Io::failed;
    }
    return Io::done;
}

void TcpStream::startWatching() {
    watch_ = std::make_unique<FdWatch>(
        fd_, [this] { onReadable_(); }, [this] { onWritable_(); });
    watch_->watch(true, false);
}

void TcpStream::watch(bool readable, bool writable) {
    if (watch_)
        watch_->watch(readable, writable);
}

void TcpStream::stopWatching() {
    watch_.reset();
}

void TcpStream::close() {
    stopWatching();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

void TcpStream::closeAfter(QByteArray pending) {
    stopWatching();
    if (fd_ >= 0)
        SocketCloser::begin(std::exchange(fd_, -1), std::move(pending));
}

} // namespace tw
