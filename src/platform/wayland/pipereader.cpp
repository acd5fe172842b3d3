#include "pipereader.h"

#include <QDeadlineTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw::PipeReader {

namespace {

// More than any offer may carry (ClipboardSync refuses past 16 MiB): an owner that goes on
// writing is cut off here rather than filling memory.
constexpr qsizetype readLimit = 32 * 1024 * 1024;
// Reading waits this long for the owner's next bytes, and this long in all.
constexpr int readStallMs = 2000;
constexpr int readTotalMs = 10000;

} // namespace

QByteArray readAll(int fd) {
    QByteArray bytes;
    const QDeadlineTimer total(readTotalMs);
    char buffer[64 * 1024];
    while (bytes.size() <= readLimit && !total.hasExpired()) {
        pollfd ready = {fd, POLLIN, 0};
        const int n = ::poll(
            &ready, 1, static_cast<int>(std::min<qint64>(readStallMs, total.remainingTime())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the owner stalled
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        bytes.append(buffer, read);
    }
    ::close(fd);
    return bytes;
}

} // namespace tw::PipeReader
