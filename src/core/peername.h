#pragma once

#include <QString>

namespace tw {

// Names of other computers as they arrive from the network (hello, pairRequest, pairAccept,
// DNS-SD instance names): anyone can send them, and they end up in the keyring, on the bus
// and in the panel. Every such name passes through sanitized() before it is kept or shown.
namespace PeerName {

// A DNS-SD instance name is one DNS label of at most 63 bytes, and computers advertise
// their name as one; nothing longer is a computer name.
inline constexpr int maxBytes = 63;

// Drops control characters (C0, C1, line and paragraph separators, bidi embeddings,
// overrides and isolates, lone surrogates), trims white space at both ends and cuts what
// remains to at most maxBytes of UTF-8 at a grapheme boundary, so that no letter loses its
// accent and no emoji is split.
QString sanitized(const QString& name);

} // namespace PeerName

} // namespace tw
