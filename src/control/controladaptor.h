#pragma once

#include "controlprotocol.h"

#include <QDBusAbstractAdaptor>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

namespace tw {

class AppState;
class ControlService;

// The interface org.twinhollow.Twinhollow1 on the exported object: every observable member of
// the application state as a read-only property, its operations as methods. Calls take the
// panel's paths, so their outcome shows in the same members (notice, pairingError) as there.
//
// Changes are gathered and sent as one PropertiesChanged per turn of the event loop, and before
// the reply of the call that caused them, so a caller sees the state its call produced.
class ControlAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.twinhollow.Twinhollow1")

    Q_PROPERTY(QString computerName READ computerName)
    Q_PROPERTY(tw::control::PeerMap peer READ peer)
    Q_PROPERTY(QString linkState READ linkState)
    Q_PROPERTY(QString pairingCode READ pairingCode)
    Q_PROPERTY(qlonglong pairingExpiresAt READ pairingExpiresAt)
    Q_PROPERTY(tw::control::HostList pairingHosts READ pairingHosts)
    Q_PROPERTY(bool isJoining READ isJoining)
    Q_PROPERTY(QString pairingError READ pairingError)
    Q_PROPERTY(QStringList pairingAddresses READ pairingAddresses)
    Q_PROPERTY(ushort pairingPort READ pairingPort)
    Q_PROPERTY(QString target READ target)
    Q_PROPERTY(bool isBeingControlled READ isBeingControlled)
    Q_PROPERTY(QString controlMode READ controlMode)
    Q_PROPERTY(QString notice READ notice)
    Q_PROPERTY(QString recordingHotkey READ recordingHotkey)
    Q_PROPERTY(tw::control::HotkeyMap hotkeys READ hotkeys)
    Q_PROPERTY(bool hasAccessibility READ hasAccessibility)
    Q_PROPERTY(bool hasInputMonitoring READ hasInputMonitoring)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin)
    Q_PROPERTY(bool discoveryRunning READ discoveryRunning)
    Q_PROPERTY(bool peerLoaded READ peerLoaded)
    Q_PROPERTY(bool notifications READ notifications)
    Q_PROPERTY(bool clipboardSharing READ clipboardSharing)
    Q_PROPERTY(bool clipboardAvailable READ clipboardAvailable)
    Q_PROPERTY(bool edgeSwitching READ edgeSwitching)
    Q_PROPERTY(QString edgeSide READ edgeSide)
    Q_PROPERTY(QString edgeSwitchingUnavailable READ edgeSwitchingUnavailable)

  public:
    ControlAdaptor(AppState& state, ControlService& service);

    QString computerName() const;
    control::PeerMap peer() const;
    QString linkState() const;
    QString pairingCode() const;
    // Milliseconds since the Unix epoch; 0 while no code is shown.
    qlonglong pairingExpiresAt() const;
    control::HostList pairingHosts() const;
    bool isJoining() const;
    QString pairingError() const;
    QStringList pairingAddresses() const;
    ushort pairingPort() const;
    QString target() const;
    bool isBeingControlled() const;
    QString controlMode() const;
    QString notice() const;
    QString recordingHotkey() const;
    control::HotkeyMap hotkeys() const;
    bool hasAccessibility() const;
    bool hasInputMonitoring() const;
    bool launchAtLogin() const;
    bool discoveryRunning() const;
    bool peerLoaded() const;
    bool notifications() const;
    bool clipboardSharing() const;
    bool clipboardAvailable() const;
    bool edgeSwitching() const;
    QString edgeSide() const;
    QString edgeSwitchingUnavailable() const;

    // Sends the gathered changes now.
    void flush();

  public Q_SLOTS:
    void showPairingCode();
    void cancelPairingCode();
    void join(const QString& hostId, const QString& code);
    void joinAddress(const QString& address, const QString& code);
    void unpair();
    void setControlMode(const QString& mode);
    void setLaunchAtLogin(bool enabled);
    void setNotifications(bool enabled);
    void setClipboardSharing(bool enabled);
    void setEdgeSwitching(bool enabled);
    void setEdgeSide(const QString& side);
    void startHotkeyRecording(const QString& kind);
    void cancelHotkeyRecording();
    void refreshPermissions();
    void showPanel();

  private:
    void markChanged(const char* property);
    // Only processes of this user may drive the program, whatever the bus allows.
    bool callerAllowed();
    void refuse(const QString& name, const QString& text);

    AppState& state_;
    ControlService& service_;
    QTimer flushTimer_;
    QSet<QByteArray> dirty_;
    QVariantMap sent_;
};

} // namespace tw
