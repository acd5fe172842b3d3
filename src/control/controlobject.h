#pragma once

#include "controlprotocol.h"

#include <QDBusContext>
#include <QObject>
#include <QSet>
#include <QString>

namespace tw {

class AppState;
class ControlStateMirror;

// The object exported at /org/twinhollow/Twinhollow. Its adaptor is generated from the
// interface's XML and forwards every method here; the interface's properties are this object's
// dynamic properties, kept by ControlStateMirror. What stays written by hand is what the XML
// cannot say: who may call, how a call is checked, and the panel path it takes.
//
// Calls take the panel's paths, so their outcome shows in the same members (notice,
// pairingError) as there; the changes they cause are sent before their reply.
class ControlObject final : public QObject, protected QDBusContext {
    Q_OBJECT

  public:
    ControlObject(AppState& state, ControlStateMirror& mirror, QObject* parent = nullptr);

    // For the adaptors, inside a call from the bus. Only processes of this user may read or
    // drive the program, whatever the bus allows; others get an access error (true: go on).
    bool callerAllowed();
    // Replies with this error to the call being handled, if it came from the bus.
    void refuse(const QString& name, const QString& text);

    // The interface's methods, called by the generated adaptor.
    void showPairingCode();
    void cancelPairingCode();
    void join(const QString& hostId, const QString& code);
    void joinAddress(const QString& address, const QString& code);
    void unpair();
    void setControlMode(const QString& mode);
    void setLaunchAtLogin(bool enabled);
    void setNotifications(bool enabled);
    void setClipboardSharing(bool enabled);
    void setPrimarySelectionSharing(bool enabled);
    void setEdgeSwitching(bool enabled);
    void setEdgeSide(const QString& side);
    void startHotkeyRecording(const QString& kind);
    void cancelHotkeyRecording();
    void refreshPermissions();
    void showPanel();

  Q_SIGNALS:
    void showPanelRequested();

  private:
    // Refuses a pairing call while paired; true when it did.
    bool refuseIfPaired();

    AppState& state_;
    ControlStateMirror& mirror_;
    QSet<QString> allowedCallers_;
};

} // namespace tw
