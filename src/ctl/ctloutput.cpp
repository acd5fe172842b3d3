#include "ctloutput.h"

#include "controlsnapshot.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>

namespace tw {

namespace {

void write(std::FILE* stream, const QString& text) {
    if (text.isEmpty())
        return;
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

template <typename T> bool holds(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<T>();
}

QString hotkeysText(const control::HotkeyMap& hotkeys, const QString& indent,
                    const QString& separator) {
    QStringList lines;
    for (const QString& kind :
         {QStringLiteral("otherMac"), QStringLiteral("thisMac"), QStringLiteral("separate")}) {
        if (hotkeys.contains(kind))
            lines << indent + kind + QStringLiteral(": ") + hotkeys.value(kind).display;
    }
    return lines.join(separator);
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

void CtlOutput::result(const QString& text, const QJsonObject& object) const {
    if (!json_)
        write(stdout, text);
    else if (!object.isEmpty())
        jsonLine(object);
}

void CtlOutput::progress(const QString& text) const {
    if (!json_)
        write(stdout, text);
}

void CtlOutput::jsonLine(const QJsonObject& object) const {
    if (json_)
        write(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void CtlOutput::error(const QString& text) {
    write(stderr, QStringLiteral("twinhollowctl: ") + text);
}

QJsonValue CtlOutput::peerJson(const control::PeerMap& peer) {
    if (peer.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("id"), peer.value(QStringLiteral("id"))},
                       {QStringLiteral("name"), peer.value(QStringLiteral("name"))}};
}

QJsonValue CtlOutput::timeJson(qlonglong msSinceEpoch) {
    if (msSinceEpoch == 0)
        return QJsonValue(QJsonValue::Null);
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonObject CtlOutput::hotkeyJson(const control::HotkeyEntry& hotkey) {
    return QJsonObject{{QStringLiteral("keyCode"), static_cast<int>(hotkey.keyCode)},
                       {QStringLiteral("modifiers"), static_cast<double>(hotkey.modifiers)},
                       {QStringLiteral("display"), hotkey.display}};
}

QJsonValue CtlOutput::hostsJson(const control::HostList& hosts) {
    QJsonArray array;
    for (const control::HostEntry& host : hosts)
        array.append(
            QJsonObject{{QStringLiteral("id"), host.id}, {QStringLiteral("name"), host.name}});
    return array;
}

QJsonValue CtlOutput::valueJson(const QVariant& value) {
    if (holds<control::PeerMap>(value))
        return peerJson(value.value<control::PeerMap>());
    if (holds<control::HostList>(value))
        return hostsJson(value.value<control::HostList>());
    if (holds<control::HotkeyMap>(value)) {
        QJsonObject hotkeys;
        const control::HotkeyMap map = value.value<control::HotkeyMap>();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            hotkeys.insert(it.key(), hotkeyJson(it.value()));
        return hotkeys;
    }
    // The interface's one 64-bit integer is a time: milliseconds since the Unix epoch.
    if (holds<qlonglong>(value))
        return timeJson(value.toLongLong());
    if (holds<bool>(value))
        return value.toBool();
    if (holds<QStringList>(value))
        return QJsonArray::fromStringList(value.toStringList());
    if (holds<ushort>(value))
        return value.toInt();
    const QString text = value.toString();
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject CtlOutput::stateJson(const QVariantMap& values) {
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), valueJson(it.value()));
    return object;
}

QString CtlOutput::peerText(const control::PeerMap& peer) {
    if (peer.isEmpty())
        return QStringLiteral("none");
    return peer.value(QStringLiteral("name")) + QStringLiteral(" (") +
           peer.value(QStringLiteral("id")) + u')';
}

QString CtlOutput::valueText(const QVariant& value) {
    if (holds<control::PeerMap>(value))
        return peerText(value.value<control::PeerMap>());
    if (holds<qlonglong>(value))
        return value.toLongLong() == 0 ? QStringLiteral("none")
                                       : QDateTime::fromMSecsSinceEpoch(value.toLongLong())
                                             .toString(QStringLiteral("HH:mm:ss"));
    if (holds<control::HostList>(value)) {
        QStringList hosts;
        for (const control::HostEntry& host : value.value<control::HostList>())
            hosts << host.name + QStringLiteral(" (") + host.id + u')';
        return hosts.isEmpty() ? QStringLiteral("none") : hosts.join(QStringLiteral(", "));
    }
    if (holds<control::HotkeyMap>(value))
        return hotkeysText(value.value<control::HotkeyMap>(), QString(), QStringLiteral(", "));
    if (holds<bool>(value))
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    if (holds<QStringList>(value)) {
        const QStringList list = value.toStringList();
        return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", "));
    }
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("none") : text;
}

QString CtlOutput::changesText(const QVariantMap& changes) {
    QStringList lines;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + valueText(it.value());
    return lines.join(u'\n');
}

QString CtlOutput::modeText(const QString& mode) {
    if (mode == QLatin1String("thisMac"))
        return QStringLiteral("this (the other computer drives this one)");
    if (mode == QLatin1String("peer"))
        return QStringLiteral("other (this computer drives the other one)");
    return mode;
}

QString CtlOutput::expiryText(qlonglong msSinceEpoch) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    const qlonglong left =
        std::max<qlonglong>(0, (msSinceEpoch - QDateTime::currentMSecsSinceEpoch() + 500) / 1000);
    return QStringLiteral("expires at %1, in %2 s")
        .arg(at.toString(QStringLiteral("HH:mm:ss")))
        .arg(left);
}

QString CtlOutput::addressesText(const QStringList& addresses, int port) {
    if (port <= 0)
        return {};
    return QStringLiteral("Addresses: %1 (port %2)")
        .arg(addresses.isEmpty() ? QStringLiteral("none") : addresses.join(QStringLiteral(", ")))
        .arg(port);
}

QString CtlOutput::statusText(const ControlSnapshot& s) {
    QStringList lines;
    lines << QStringLiteral("Computer: ") + s.computerName();
    lines << QStringLiteral("Peer: ") +
                 (s.peerLoaded() ? peerText(s.peer())
                                 : QStringLiteral("waiting for the keyring to be unlocked"));
    lines << QStringLiteral("Link: ") + s.linkState();
    if (!s.discoveryRunning())
        lines << QStringLiteral("Discovery is not running.");
    lines << QStringLiteral("Mode: ") + modeText(s.controlMode());
    if (!s.notice().isEmpty())
        lines << QStringLiteral("Notice: ") + s.notice();
    if (!s.pairingCode().isEmpty()) {
        lines << QStringLiteral("Pairing code: ") + s.pairingCode() + QStringLiteral(" (") +
                     expiryText(s.pairingExpiresAt()) + u')';
        lines << addressesText(s.pairingAddresses(), s.pairingPort());
    }
    if (s.isJoining())
        lines << QStringLiteral("Joining: yes");
    if (!s.pairingError().isEmpty())
        lines << QStringLiteral("Pairing error: ") + s.pairingError();
    const auto granted = [](bool yes) {
        return yes ? QStringLiteral("granted") : QStringLiteral("not granted");
    };
    lines << QStringLiteral("Accessibility: ") + granted(s.hasAccessibility());
    lines << QStringLiteral("Input Monitoring: ") + granted(s.hasInputMonitoring());
    lines << QStringLiteral("Launch at login: ") + onOff(s.launchAtLogin());
    lines << QStringLiteral("Notifications: ") + onOff(s.notifications());
    lines << QStringLiteral("Clipboard sharing: ") +
                 (!s.clipboardAvailable() ? QStringLiteral("unavailable on this desktop")
                                          : onOff(s.clipboardSharing()));
    if (s.clipboardAvailable())
        lines << QStringLiteral("Primary selection sharing: ") + onOff(s.primarySelectionSharing());
    const QString unavailable = s.edgeSwitchingUnavailable();
    lines << QStringLiteral("Edge switching: ") +
                 (!unavailable.isEmpty() ? QStringLiteral("unavailable: ") + unavailable
                  : s.edgeSwitching()    ? QStringLiteral("on, other computer ") + s.edgeSide()
                                         : QStringLiteral("off"));
    lines << QStringLiteral("Shortcuts:");
    lines << hotkeysText(s.hotkeys(), QStringLiteral("  "), QStringLiteral("\n"));
    if (!s.recordingHotkey().isEmpty())
        lines << QStringLiteral("Recording: ") + s.recordingHotkey();
    return lines.join(u'\n');
}

} // namespace tw
