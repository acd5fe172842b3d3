#include "selectionoffers.h"

#include "pipereader.h"

#include <fcntl.h>
#include <unistd.h>

namespace tw {

QByteArray readOffer(const QStringList& offered, const QString& type,
                     const std::function<void(const char* type, int fd)>& receive) {
    if (!offered.contains(type))
        return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // The request carries a copy of the write end; ours must close, or the read never ends.
    receive(type.toUtf8().constData(), fds[1]);
    ::close(fds[1]);
    return PipeReader::readAll(fds[0]);
}

} // namespace tw
