#pragma once

#include <QString>

namespace tw {

// A network failure as the layer reports it; passed through untouched as a close reason.
struct NetError {
    int code = 0; // the platform's error number, or a QAbstractSocket::SocketError
    QString description;
    bool operator==(const NetError&) const = default;

    // The QAbstractSocket::SocketError values that callers tell apart (the platform layer
    // checks that they match).
    static constexpr int connectionRefused = 0;
    static constexpr int hostNotFound = 2;
    static constexpr int socketTimeout = 5;
    static constexpr int networkError = 7;
};

} // namespace tw
