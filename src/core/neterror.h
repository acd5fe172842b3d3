#pragma once

#include <QString>

namespace tw {

// A network failure as the layer reports it; passed through untouched as a close reason.
struct NetError {
    int code = 0; // the platform's error number, or a QAbstractSocket::SocketError
    QString description;
    bool operator==(const NetError&) const = default;
};

} // namespace tw
