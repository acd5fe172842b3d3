#pragma once

#include "core/connection.h"

namespace tw {

// A socket call's errno as the connection reports it, in QAbstractSocket's kinds.
NetError errnoError(int code);
// The peer ended the stream while we still had something to send.
NetError remoteClosed();

} // namespace tw
