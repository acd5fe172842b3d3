#pragma once

#include <QByteArray>

namespace tw::PipeReader {

// Everything the owner of a selection writes into fd until it closes its end, read with a
// bound on size and time: an owner that stalls or goes on writing is cut off. Closes fd.
QByteArray readAll(int fd);

} // namespace tw::PipeReader
