#pragma once

#include <QByteArray>

#include <cstring>

namespace tw {

// Drops the first n bytes and keeps the rest at the start of the allocation. QByteArray's own
// remove(0, n) moves the array's start forward instead, and the room it leaves behind is lost
// to the next append, which then reallocates: once per frame on a steady stream.
inline void dropFront(QByteArray& bytes, qsizetype n) {
    const qsizetype rest = bytes.size() - n;
    if (rest > 0)
        std::memmove(bytes.data(), bytes.constData() + n, static_cast<std::size_t>(rest));
    bytes.resize(rest > 0 ? rest : 0);
}

} // namespace tw
