#include "pipewriter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tw {

namespace {

// A reader that takes nothing for this long has given up or hung; its pipe is closed.
constexpr int stallMs = 10000;

// write() on a pipe whose reader has gone raises SIGPIPE, which would end the program: the
// signal is held back for this thread and taken off again if the write raised it.
ssize_t writeQuietly(int fd, const char* data, std::size_t size) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

} // namespace

void PipeWriter::start(int fd, QByteArray bytes, QObject* parent) {
    auto* writer = new PipeWriter(fd, std::move(bytes), parent);
    writer->write();
}

PipeWriter::PipeWriter(int fd, QByteArray bytes, QObject* parent)
    : QObject(parent), fd_(fd), bytes_(std::move(bytes)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    notifier_->setEnabled(false);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { write(); });
    stall_.setSingleShot(true);
    stall_.setInterval(stallMs);
    connect(&stall_, &QTimer::timeout, this, [this] { finish(); });
}

PipeWriter::~PipeWriter() {
    ::close(fd_);
}

void PipeWriter::write() {
    while (written_ < bytes_.size()) {
        const ssize_t n = writeQuietly(fd_, bytes_.constData() + written_,
                                       static_cast<std::size_t>(bytes_.size() - written_));
        if (n > 0) {
            written_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            notifier_->setEnabled(true);
            stall_.start();
            return;
        }
        break; // the reader has gone
    }
    finish();
}

void PipeWriter::finish() {
    notifier_->setEnabled(false);
    stall_.stop();
    deleteLater();
}

} // namespace tw
