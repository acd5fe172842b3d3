#pragma once

#include <QByteArray>
#include <QString>

namespace tw {

// The computer's name for people: systemd-hostnamed's PrettyHostname, else PRETTY_HOSTNAME in
// /etc/machine-info, else the network host name.
QString hostPrettyName();

// PRETTY_HOSTNAME from the text of a machine-info file (environment-file syntax); empty when it
// is absent, empty or malformed.
QString prettyHostnameFromMachineInfo(const QByteArray& contents);
QString prettyHostnameFromMachineInfoFile(const QString& path);

} // namespace tw
