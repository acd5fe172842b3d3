#include "socketcloser.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tw {

namespace {
// How long a closed connection may still spend flushing what was sent on it.
constexpr int closeGraceMs = 5000;
} // namespace

void SocketCloser::begin(int fd, QByteArray pending) {
    if (!QAbstractEventDispatcher::instance()) {
        // No event loop any more: what the kernel takes now is all that can still leave.
        if (!pending.isEmpty()) {
            [[maybe_unused]] const ssize_t sent = ::send(
                fd, pending.constData(), static_cast<std::size_t>(pending.size()), MSG_NOSIGNAL);
        }
        ::close(fd);
        return;
    }
    new SocketCloser(fd, std::move(pending));
}

SocketCloser::SocketCloser(int fd, QByteArray pending)
    : fd_(fd), pending_(std::move(pending)), readable_(fd, QSocketNotifier::Read),
      writable_(fd, QSocketNotifier::Write) {
    writable_.setEnabled(false);
    QObject::connect(&readable_, &QSocketNotifier::activated, this, [this] { readRest(); });
    QObject::connect(&writable_, &QSocketNotifier::activated, this, [this] { flush(); });
    QTimer::singleShot(closeGraceMs, this, [this] { finish(); });
    flush();
}

void SocketCloser::flush() {
    while (sent_ < pending_.size()) {
        const ssize_t n = ::send(fd_, pending_.constData() + sent_,
                                 static_cast<std::size_t>(pending_.size() - sent_), MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_.setEnabled(true);
            return;
        }
        finish();
        return;
    }
    writable_.setEnabled(false);
    ::shutdown(fd_, SHUT_WR);
}

void SocketCloser::readRest() {
    char scratch[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        finish(); // the peer closed too, or the socket broke
        return;
    }
}

void SocketCloser::finish() {
    if (fd_ < 0)
        return;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    ::close(std::exchange(fd_, -1));
    deleteLater();
}

} // namespace tw
