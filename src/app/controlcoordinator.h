#pragma once

#include "appstate.h"

#include "core/message.h"

#include <QObject>

#include <memory>

class QSettings;

namespace tw {

class Clipboard;
class ClipboardSync;
class EventServices;
class InputCapture;
class InputInjector;
class Notice;
class PairingManager;
class PeerLink;
class SessionLock;
class ShortcutSettings;

// Who has the input: this machine, the peer driven from here, or this machine driven by the
// peer. Follows the link, the shortcuts, the panel's choice and the peer's messages; takes
// control back when secure input or the lock screen needs the keyboard; carries the
// clipboard along when the input leaves.
class ControlCoordinator : public QObject {
    Q_OBJECT

  public:
    using ControlTarget = AppState::ControlTarget;
    using ControlMode = AppState::ControlMode;
    using LinkState = AppState::LinkState;

    struct Services {
        EventServices& events;
        SessionLock& sessionLock;
        QSettings& settings;
        // None where there is no clipboard to share.
        Clipboard* clipboard;
        InputCapture& capture;
        InputInjector& injector;
        PeerLink& link;
        PairingManager& pairing;
        ShortcutSettings& shortcuts;
        Notice& notice;
    };

    explicit ControlCoordinator(Services services, QObject* parent = nullptr);
    ~ControlCoordinator() override;

    ControlCoordinator(const ControlCoordinator&) = delete;
    ControlCoordinator& operator=(const ControlCoordinator&) = delete;

    LinkState linkState() const { return linkState_; }
    ControlTarget target() const { return target_; }
    bool isBeingControlled() const { return beingControlled_; }
    // Derived from the target and being controlled.
    ControlMode controlMode() const;
    bool clipboardSharing() const { return clipboardSharing_; }
    bool primarySelectionSharing() const { return primarySelectionSharing_; }
    // None without a clipboard.
    ClipboardSync* clipboardSync() { return clipboardSync_.get(); }
    // A lock screen or a password field has the keyboard.
    bool secureInputOn();

    void setControlMode(ControlMode mode);
    // Remote needs the link, the tap and no secure input; a refusal is told by the notice.
    void setTarget(ControlTarget target);
    // A shortcut pressed, wherever it was seen.
    void onHotkey(HotkeyKind kind);
    // Stored; off stops every transfer under way.
    void setClipboardSharing(bool enabled);
    // Stored.
    void setPrimarySelectionSharing(bool enabled);

  Q_SIGNALS:
    void linkStateChanged();
    void targetChanged();
    void isBeingControlledChanged();
    void controlModeChanged();
    void clipboardSharingChanged();
    void primarySelectionSharingChanged();
    // After any of the link state, the target or being controlled changed.
    void inputPlaceChanged();
    // The edge switching extension's messages, for the part that serves it.
    void edgeMessage(const Message& message);

  private:
    void handle(const Message& message);
    void activated(bool on);
    void connectionLost();
    void sessionLockRequested();
    // Control comes back here because secure entry took the input; the user is told.
    void secureInputReturned();
    // The user's input leaves this machine: its clipboard goes to the peer.
    void offerClipboard();

    void setLinkState(LinkState state);
    void setTargetValue(ControlTarget target);
    void setBeingControlled(bool controlled);

    Services services_;
    LinkState linkState_ = LinkState::unpaired;
    ControlTarget target_ = ControlTarget::local;
    bool beingControlled_ = false;
    bool clipboardSharing_ = true;
    bool primarySelectionSharing_ = false;
    std::unique_ptr<ClipboardSync> clipboardSync_;
};

} // namespace tw
