/*
 * Reads this device's identifier from the settings, creating and storing one when none is there,
 * and adds the host name asked for anew on each call.
 */
#include "deviceidentity.h"

#include <QMetaType>
#include <QSettings>
#include <QUuid>
#include <QVariant>

namespace tw {

namespace {
const QString deviceIdKey = QStringLiteral("deviceID");
}

DeviceIdentity DeviceIdentity::fromSettings(QSettings& settings,
                                            const std::function<QString()>& hostName) {
    DeviceIdentity identity;
    const QVariant stored = settings.value(deviceIdKey);
    // The type counts too: a value held as another type is replaced, not converted.
    if (stored.isValid() && stored.typeId() == QMetaType::QString) {
        identity.id = stored.toString();
    } else {
        identity.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        settings.setValue(deviceIdKey, identity.id);
        // Written now, so that a second process started soon after reads the same identifier.
        settings.sync();
    }
    identity.name = hostName ? hostName() : QString();
    return identity;
}

} // namespace tw
