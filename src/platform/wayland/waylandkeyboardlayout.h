#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <optional>

namespace tw {

// xkb rule names of a layout; empty names take xkbcommon's defaults, which come from the
// environment (XKB_DEFAULT_LAYOUT and the others).
struct KeyboardLayout {
    QByteArray rules;
    QByteArray model;
    QByteArray layout;
    QByteArray variant;
    QByteArray options;
    // The active layout among several.
    std::uint32_t group = 0;
    bool operator==(const KeyboardLayout&) const = default;
};

namespace WaylandKeyboardLayout {

// The layout this machine's keyboard types with: sway's, read through its IPC, where sway
// runs and has a keyboard; else the environment's xkb defaults.
KeyboardLayout userLayout(const QProcessEnvironment& environment);

// The layout of the first keyboard in sway's answer to get_inputs. Sway names layouts by
// their descriptions ("French"), which the xkb registry at registryPath maps back to names.
std::optional<KeyboardLayout> fromSwayInputs(const QByteArray& json, const QString& registryPath);

// The xkb registry of the system's rules.
QString defaultRegistryPath();

} // namespace WaylandKeyboardLayout

} // namespace tw
