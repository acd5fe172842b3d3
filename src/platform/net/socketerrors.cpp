#include "socketerrors.h"

#include <QAbstractSocket>

#include <cerrno>
#include <cstring>

namespace tw {

NetError errnoError(int code) {
    QAbstractSocket::SocketError kind = QAbstractSocket::NetworkError;
    switch (code) {
    case ECONNREFUSED:
        kind = QAbstractSocket::ConnectionRefusedError;
        break;
    case ECONNRESET:
    case EPIPE:
        kind = QAbstractSocket::RemoteHostClosedError;
        break;
    case ETIMEDOUT:
        kind = QAbstractSocket::SocketTimeoutError;
        break;
    case EACCES:
    case EPERM:
        kind = QAbstractSocket::SocketAccessError;
        break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        kind = QAbstractSocket::SocketResourceError;
        break;
    default:
        break;
    }
    return NetError{static_cast<int>(kind), QString::fromLocal8Bit(std::strerror(code))};
}

NetError remoteClosed() {
    return NetError{static_cast<int>(QAbstractSocket::RemoteHostClosedError),
                    QStringLiteral("The remote host closed the connection")};
}

} // namespace tw
