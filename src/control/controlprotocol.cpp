/*
 * Converts the protocol's structures to and from their D-Bus form and registers them with QtDBus.
 * Each pair of operators must handle the same fields in the same order, because D-Bus structures
 * carry no field names.
 */
#include "controlprotocol.h"

#include <QDBusMetaType>

namespace tw::control {

void registerTypes() {
    // Entries come before the list and map that contain them, whose signatures are built from
    // theirs.
    qDBusRegisterMetaType<HostEntry>();
    qDBusRegisterMetaType<HostList>();
    qDBusRegisterMetaType<HotkeyEntry>();
    qDBusRegisterMetaType<HotkeyMap>();
    qDBusRegisterMetaType<PeerMap>();
}

QDBusArgument& operator<<(QDBusArgument& argument, const HostEntry& host) {
    argument.beginStructure();
    // Both fields are strings, so swapping them on one side would still fit (ss) and silently
    // exchange id and name.
    argument << host.id << host.name;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, HostEntry& host) {
    argument.beginStructure();
    argument >> host.id >> host.name;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const HotkeyEntry& hotkey) {
    argument.beginStructure();
    // The field types and their order produce the signature (qts); changing either breaks existing
    // clients.
    argument << hotkey.keyCode << hotkey.modifiers << hotkey.display;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, HotkeyEntry& hotkey) {
    argument.beginStructure();
    argument >> hotkey.keyCode >> hotkey.modifiers >> hotkey.display;
    argument.endStructure();
    return argument;
}

} // namespace tw::control
