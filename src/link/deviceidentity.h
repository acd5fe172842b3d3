#pragma once

#include <QString>

#include <functional>

class QSettings;

namespace tw {

// Who this instance is to its peer: a stable identifier and a display name.
// Built once at start-up and handed to the components that need it.
struct DeviceIdentity {
    QString id;
    QString name;

    // The identifier is the "deviceID" setting; when it holds no text, a new upper-case
    // UUID is stored there first. A stored text is used as it is, even an empty one.
    static DeviceIdentity fromSettings(QSettings& settings,
                                       const std::function<QString()>& hostName);

    bool operator==(const DeviceIdentity&) const = default;
};

} // namespace tw
