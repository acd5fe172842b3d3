#pragma once

#include "transportparameters.h"

#include <QByteArray>
#include <QString>

namespace tw::Transport {

inline const QString serviceType = QStringLiteral("_twinhollow._tcp");
inline const QString pairingServiceType = QStringLiteral("_twinhollow-pair._tcp");
inline const QByteArray sessionIdentity = QByteArrayLiteral("Twinhollow");
inline const QByteArray pairingIdentity = QByteArrayLiteral("Twinhollow-pair");

TransportParameters parameters(const QByteArray& psk, const QByteArray& identity);
TransportParameters sessionParameters(const QByteArray& key);
TransportParameters pairingParameters(const QString& code);
// HMAC-SHA256 of the pairing label under the normalised code: 32 bytes for any code.
QByteArray pairingPSK(const QString& code);

} // namespace tw::Transport
