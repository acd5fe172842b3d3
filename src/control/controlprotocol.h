#pragma once

// What the program and its command-line client agree on: the names on the session bus and the
// D-Bus form of the application state's members (org.twinhollow.Twinhollow1.xml documents it).

#include <QDBusArgument>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

namespace tw::control {

// The bus name is the application id: owning it is also the single-instance guard.
inline const QString serviceName = QStringLiteral("org.twinhollow.Twinhollow");
inline const QString objectPath = QStringLiteral("/org/twinhollow/Twinhollow");
inline const QString interfaceName = QStringLiteral("org.twinhollow.Twinhollow1");

// Errors a call may answer with, besides the bus's own.
namespace errors {
inline const QString noSuchHost = QStringLiteral("org.twinhollow.Twinhollow1.Error.NoSuchHost");
inline const QString notPaired = QStringLiteral("org.twinhollow.Twinhollow1.Error.NotPaired");
inline const QString alreadyPaired =
    QStringLiteral("org.twinhollow.Twinhollow1.Error.AlreadyPaired");
inline const QString invalidArgument = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
inline const QString accessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
} // namespace errors

// One pairing host as listed: (ss).
struct HostEntry {
    QString id;
    QString name;
    bool operator==(const HostEntry&) const = default;
};
using HostList = QList<HostEntry>;

// One shortcut: (qts) key code, modifier mask, display text.
struct HotkeyEntry {
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    QString display;
    bool operator==(const HotkeyEntry&) const = default;
};
// Keyed by the kind's raw value ("otherMac", "thisMac", "separate"): a{s(qts)}.
using HotkeyMap = QMap<QString, HotkeyEntry>;

// {"id", "name"} of the paired peer, empty while unpaired: a{ss}.
using PeerMap = QMap<QString, QString>;

// Registers the types above with the D-Bus type system; call before the first call or export.
void registerTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const HostEntry& host);
const QDBusArgument& operator>>(const QDBusArgument& argument, HostEntry& host);
QDBusArgument& operator<<(QDBusArgument& argument, const HotkeyEntry& hotkey);
const QDBusArgument& operator>>(const QDBusArgument& argument, HotkeyEntry& hotkey);

} // namespace tw::control

Q_DECLARE_METATYPE(tw::control::HostEntry)
Q_DECLARE_METATYPE(tw::control::HotkeyEntry)
