#pragma once

#include "control/controlprotocol.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace tw {

class ControlSnapshot;

// What twinhollowctl prints: texts for people, or with --json one JSON object per line for
// scripts. Values come in their interface types and are rendered by type, so a new member of
// the interface shows in status --json and watch without a line here.
class CtlOutput {
  public:
    explicit CtlOutput(bool json) : json_(json) {}

    bool json() const { return json_; }

    // A command's result on standard output: the text for people, or the object with --json
    // (nothing when it is empty).
    void result(const QString& text, const QJsonObject& object) const;
    // A line for people while a command runs; nothing with --json.
    void progress(const QString& text) const;
    // A JSON line at once, with --json only.
    void jsonLine(const QJsonObject& object) const;
    // "twinhollowctl: " and the text on standard error.
    static void error(const QString& text);

    // Every member, as status --json and watch --json give them.
    static QJsonObject stateJson(const QVariantMap& values);
    static QJsonValue valueJson(const QVariant& value);
    // One member for people, as watch prints it.
    static QString valueText(const QVariant& value);
    // status for people.
    static QString statusText(const ControlSnapshot& state);
    // A line per change, as watch prints them.
    static QString changesText(const QVariantMap& changes);

    static QJsonValue peerJson(const control::PeerMap& peer);
    static QJsonValue timeJson(qlonglong msSinceEpoch);
    static QJsonObject hotkeyJson(const control::HotkeyEntry& hotkey);
    static QJsonValue hostsJson(const control::HostList& hosts);
    static QString peerText(const control::PeerMap& peer);
    static QString modeText(const QString& mode);
    static QString expiryText(qlonglong msSinceEpoch);
    // Where a joiner that cannot discover this computer reaches it; empty without a port.
    static QString addressesText(const QStringList& addresses, int port);

  private:
    bool json_ = false;
};

} // namespace tw
