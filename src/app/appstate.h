#pragma once

#include "clipboard.h"
#include "edgeswitching.h"
#include "loginitem.h"
#include "notice.h"
#include "pairingmanager.h"
#include "sessionlock.h"
#include "shortcutsettings.h"

#include "core/clock.h"
#include "core/discovery.h"
#include "core/message.h"
#include "core/network.h"
#include "input/edgeswitch.h"
#include "input/edgewatch.h"
#include "input/eventservices.h"
#include "input/hotkey.h"
#include "link/deviceidentity.h"
#include "link/keychain.h"
#include "link/pairedpeer.h"
#include "link/pairingjoiner.h"
#include "link/pathmonitor.h"
#include "link/peerlink.h"
#include "link/wakemonitor.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tw {

class ClipboardSync;
class ControlCoordinator;
class InputCapture;
class InputInjector;

// The one observable state of the application. It owns the capture, the injector, the peer
// link and the pairing joiner for its whole life, and the parts that drive them: the
// shortcuts (ShortcutSettings), the peer and its pairing (PairingManager), who has the input
// (ControlCoordinator) and the crossing at the screen's edge (EdgeSwitching). It keeps the
// permissions, launch at login and discovery itself, and presents all of it as properties.
//
// Every observable member is a property with a change signal; a write of an equal value
// emits nothing. For the panel and the control interface, enumerations travel as their case
// names and optional texts read as empty strings when absent (src/ui/APPSTATE_CONTRACT.md).
class AppState : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString computerName READ computerName CONSTANT)
    // {"id", "name"} of the paired peer, or null. The key never leaves C++.
    Q_PROPERTY(QVariant peer READ peerMap NOTIFY peerChanged)
    Q_PROPERTY(QString linkState READ linkStateName NOTIFY linkStateChanged)
    Q_PROPERTY(QString pairingCode READ pairingCodeText NOTIFY pairingCodeChanged)
    // Invalid while no code is shown.
    Q_PROPERTY(QDateTime pairingExpiresAt READ pairingExpiresAtTime NOTIFY pairingExpiresAtChanged)
    // Each host as {"id", "name"}, in the joiner's order.
    Q_PROPERTY(QVariantList pairingHosts READ pairingHostList NOTIFY pairingHostsChanged)
    Q_PROPERTY(bool isJoining READ isJoining NOTIFY isJoiningChanged)
    Q_PROPERTY(QString pairingError READ pairingErrorText NOTIFY pairingErrorChanged)
    // While a code is shown: this machine's addresses (IPv4 first) and the pairing port, for
    // a joiner that cannot discover it. Empty and 0 otherwise.
    Q_PROPERTY(QStringList pairingAddresses READ pairingAddresses NOTIFY pairingAddressesChanged)
    Q_PROPERTY(int pairingPort READ pairingPort NOTIFY pairingAddressesChanged)
    Q_PROPERTY(QString target READ targetName NOTIFY targetChanged)
    Q_PROPERTY(bool isBeingControlled READ isBeingControlled NOTIFY isBeingControlledChanged)
    // Derived from target and isBeingControlled; notifies when the derived value changes.
    Q_PROPERTY(QString controlMode READ controlModeName NOTIFY controlModeChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    // The raw value of the role being recorded ("otherMac", "thisMac", "separate"), or empty.
    Q_PROPERTY(QString recordingHotkey READ recordingHotkeyName NOTIFY recordingHotkeyChanged)
    // Keyed by role raw value; each entry {"keyCode": int, "modifiers": double, "display": text}.
    Q_PROPERTY(QVariantMap hotkeys READ hotkeyMap NOTIFY hotkeysChanged)
    Q_PROPERTY(bool hasAccessibility READ hasAccessibility NOTIFY hasAccessibilityChanged)
    Q_PROPERTY(bool hasInputMonitoring READ hasInputMonitoring NOTIFY hasInputMonitoringChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // False while the machine's discovery service (avahi-daemon) is not there: no pairing host
    // can be found, no code shown here can be, and a paired peer is not found either.
    Q_PROPERTY(bool discoveryRunning READ discoveryRunning NOTIFY discoveryRunningChanged)
    // False until the keyring has answered the start-up's read of the peer (a locked one
    // answers once unlocked): until then no peer does not mean unpaired.
    Q_PROPERTY(bool peerLoaded READ isPeerLoaded NOTIFY peerLoadedChanged)
    // The clipboard goes along when control passes to the other machine (stored, default on).
    Q_PROPERTY(bool clipboardSharing READ clipboardSharing NOTIFY clipboardSharingChanged)
    // Desktop notifications of pairing and of the link (stored, default on).
    Q_PROPERTY(bool notifications READ notifications NOTIFY notificationsChanged)
    // False where this desktop gives the program no clipboard.
    Q_PROPERTY(bool clipboardAvailable READ clipboardAvailable CONSTANT)
    // The primary selection (the text last selected) goes along with the clipboard (stored,
    // default off).
    Q_PROPERTY(bool primarySelectionSharing READ primarySelectionSharing NOTIFY
                   primarySelectionSharingChanged)
    // Control moves to the other machine when the pointer is pushed past the screen's edge
    // on the side where it stands (stored, default off).
    Q_PROPERTY(bool edgeSwitching READ edgeSwitching NOTIFY edgeSwitchingChanged)
    // "left", "right", "above" or "below": where the other machine stands (stored).
    Q_PROPERTY(QString edgeSide READ edgeSideName NOTIFY edgeSideChanged)
    // Why edge switching cannot work here, or empty when it can.
    Q_PROPERTY(QString edgeSwitchingUnavailable READ edgeSwitchingUnavailable NOTIFY
                   edgeSwitchingUnavailableChanged)

  public:
    enum class ControlTarget { local, remote };
    Q_ENUM(ControlTarget)
    enum class ControlMode { separate, thisMac, peer };
    Q_ENUM(ControlMode)
    // The link's state, in the link's order.
    enum class LinkState { unpaired, searching, connecting, connected };
    Q_ENUM(LinkState)

    // Everything the state reaches outside itself. The services must outlive the state.
    struct Services {
        DeviceIdentity identity;
        QSettings& settings;
        Keychain& keychain;
        Network& network;
        Discovery& discovery;
        PathMonitor& pathMonitor;
        WakeMonitor& wakeMonitor;
        EventServices& events;
        const Clock& clock;
        LoginItem& loginItem;
        SessionLock& sessionLock;
        // Opens the permissions help at one of its sections ("Privacy_Accessibility",
        // "Privacy_ListenEvent").
        std::function<void(const QString& anchor)> openHelp;
        // The desktop's clipboard; none where there is none to share.
        Clipboard* clipboard = nullptr;
        // This machine's pointer at the desktop's edge; none where the desktop hides it.
        EdgeWatch* edgeWatch = nullptr;
    };

    // Seconds. Tests shorten them; the program keeps the defaults.
    struct Intervals {
        double permissionPoll = 2.0;
        double unpairDelay = 0.3;
        double pairingCodeLifetime = 120.0;
        double joinTimeLimit = 10.0;
        PeerLink::Intervals link;
    };

    // Builds and wires everything, loads the shortcuts and the stored peer, and starts the
    // permission poll.
    AppState(Services services, Intervals intervals, QObject* parent = nullptr);
    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Texts the user sees.
    static inline const QString noticeNoAccessibility = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "Grant Accessibility access to control the other Mac."));
    static inline const QString noticeSecureInput = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "A password field is active on this Mac (Secure Input). Close it first."));
    static inline const QString noticeSecureInputReturned = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "Control returned to this Mac because Secure Input was turned on."));
    static inline const QString noticeLaunchAtLoginFailed =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "Could not change launch at login: "));
    static inline const QString noticeShortcutTaken =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", " is already used by another shortcut."));
    static inline const QString noticeShortcutGrabbed =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", " is already used by another program."));
    static inline const QString errorPairingStart =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "Could not start pairing: "));
    static inline const QString errorInvalidCode = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "The code must be 6 characters (uppercase letters and digits)."));
    static inline const QString errorRejected = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "Pairing was rejected: the code may be wrong or expired."));
    static inline const QString errorTimeout =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "The other Mac did not respond."));
    static inline const QString errorProtocol =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "Pairing could not be completed."));
    static inline const QString errorWithdrawn = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "Pairing was stopped after too many wrong codes."));
    static inline const QString errorStorePeer =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "Could not store the pairing: "));
    // Pairing by address; %1 is the address as typed or as dialed.
    static inline const QString errorAddressMalformed = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "Enter a host name or an IP address, with an optional :port."));
    static inline const QString errorAddressPort = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "The port must be a number from 1 to 65535."));
    static inline const QString errorAddressScope = QStringLiteral(QT_TRANSLATE_NOOP(
        "tw::AppState", "Add this Mac's interface to a link-local address, as in fe80::1%eth0."));
    static inline const QString errorAddressNotFound =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "%1 was not found."));
    static inline const QString errorAddressRefused = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "%1 refused the connection: is a code shown there?"));
    static inline const QString errorAddressUnreachable =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "%1 cannot be reached."));
    static inline const QString errorAddressTimeout =
        QStringLiteral(QT_TRANSLATE_NOOP("tw::AppState", "%1 did not respond."));

    // One of the texts above in the program's language.
    static QString translatedText(const QString& text);

    // Ports taken while free, so that a machine given by address is found where it was.
    static constexpr std::uint16_t defaultLinkPort = 61741;
    static constexpr std::uint16_t defaultPairingPort = 61742;
    static inline const QString linkPortKey = QStringLiteral("linkPort");
    static inline const QString pairingPortKey = QStringLiteral("pairingPort");
    // The peer's last known addresses (a group of the settings, apart from the keyring).
    static inline const QString knownAddressesGroup = QStringLiteral("peerAddresses");
    static inline const QString discoveryNotRunning = QStringLiteral("Discovery is not running.");
    static inline const QString waitingForKeyring =
        QStringLiteral("Waiting for the keyring to be unlocked\u2026");

    // Settings keys of the three shortcuts.
    static QString settingsKey(HotkeyKind kind);
    // Settings keys of clipboard sharing (default on) and of the primary selection going
    // along with it (default off).
    static inline const QString clipboardSharingKey = QStringLiteral("shareClipboard");
    static inline const QString primarySelectionKey = QStringLiteral("sharePrimarySelection");
    // Settings keys of edge switching (default off) and of the other machine's side.
    static inline const QString edgeSwitchingKey = QStringLiteral("edgeSwitching");
    static inline const QString edgeSideKey = QStringLiteral("edgeSide");
    static inline const QString edgeUnavailableDesktop = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "Edge switching is not available on this desktop."));
    static inline const QString edgeUnavailablePeer = QStringLiteral(
        QT_TRANSLATE_NOOP("tw::AppState", "The other Mac does not support edge switching."));

    // Members.
    const QString& computerName() const { return computerName_; }
    const std::optional<PairedPeer>& peer() const { return pairing_->peer(); }
    bool isPaired() const { return peer().has_value(); }
    QString peerName() const;
    LinkState linkState() const;
    const std::optional<QString>& pairingCode() const { return pairing_->code(); }
    const std::optional<QDateTime>& pairingExpiresAt() const { return pairing_->expiresAt(); }
    const QList<PairingJoiner::Host>& pairingHosts() const { return pairing_->hosts(); }
    bool isJoining() const { return pairing_->isJoining(); }
    const std::optional<QString>& pairingError() const { return pairing_->error(); }
    const QStringList& pairingAddresses() const { return pairing_->addresses(); }
    int pairingPort() const { return pairing_->port(); }
    ControlTarget target() const;
    bool isBeingControlled() const;
    ControlMode controlMode() const;
    const std::optional<QString>& notice() const { return notice_->text(); }
    const std::optional<HotkeyKind>& recordingHotkey() const { return shortcuts_->recording(); }
    const HotkeyTable& hotkeys() const { return shortcuts_->hotkeys(); }
    bool hasAccessibility() const { return hasAccessibility_; }
    bool hasInputMonitoring() const { return hasInputMonitoring_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    bool discoveryRunning() const { return discoveryRunning_; }
    bool clipboardSharing() const;
    bool clipboardAvailable() const;
    bool notifications() const;
    bool primarySelectionSharing() const;
    bool edgeSwitching() const { return edge_->enabled(); }
    EdgeSwitch::Side edgeSide() const { return edge_->side(); }
    QString edgeSideName() const;
    const QString& edgeSwitchingUnavailable() const { return edge_->unavailable(); }

    // Property forms for the panel.
    QVariant peerMap() const;
    QString linkStateName() const;
    QString targetName() const;
    QString controlModeName() const;
    QString pairingCodeText() const { return pairingCode().value_or(QString()); }
    QDateTime pairingExpiresAtTime() const { return pairingExpiresAt().value_or(QDateTime()); }
    QVariantList pairingHostList() const;
    QString pairingErrorText() const { return pairingError().value_or(QString()); }
    QString noticeText() const { return notice().value_or(QString()); }
    QString recordingHotkeyName() const;
    QVariantMap hotkeyMap() const { return shortcuts_->hotkeyMap(); }

    // Components, for the shell and for tests.
    PeerLink& link() { return *link_; }
    InputCapture& capture() { return *capture_; }
    InputInjector& injector() { return *injector_; }
    PairingJoiner& joiner() { return *joiner_; }
    bool isPairingHostRunning() const { return pairing_->isHostRunning(); }
    // The keyring has answered the start-up's read of the peer.
    bool isPeerLoaded() const { return pairing_->isPeerLoaded(); }
    // The peer changes because the start-up's read came in (not through pairing or unpairing).
    bool isAdoptingStoredPeer() const { return pairing_->isAdoptingStoredPeer(); }
    // None without a clipboard.
    ClipboardSync* clipboardSync();

    // Control (the panel's mode choice, the shortcuts, the peer's messages).
    void setControlMode(ControlMode mode);
    // Takes the mode's case name; an unknown one does nothing.
    Q_INVOKABLE void setControlMode(const QString& mode);
    void setTarget(ControlTarget target);
    // A shortcut pressed, wherever it was seen: the capture, or a desktop's shortcut service.
    void onHotkey(HotkeyKind kind);

    // Pairing.
    Q_INVOKABLE void showPairingCode();
    Q_INVOKABLE void cancelPairingCode();
    void join(const PairingJoiner::Host& host, const QString& code);
    // The first listed host whose id equals host["id"]; nothing happens when none is listed.
    Q_INVOKABLE void join(const QVariantMap& host, const QString& code);
    void joinHostWithId(const QString& hostId, const QString& code);
    // A host given by address ("host", "host:port", "[v6%if]:port") instead of a listed one.
    Q_INVOKABLE void joinAddress(const QString& address, const QString& code);
    Q_INVOKABLE void unpair();

    // Permissions, launch at login, shortcuts.
    Q_INVOKABLE void refreshPermissions();
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void requestInputMonitoring();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    // Stored; off stops every transfer under way.
    Q_INVOKABLE void setClipboardSharing(bool enabled);
    // Stored; read by Notifications before each one.
    Q_INVOKABLE void setNotifications(bool enabled);
    // Stored.
    Q_INVOKABLE void setPrimarySelectionSharing(bool enabled);
    // Stored. The side is sent to the peer, which takes the opposite one.
    Q_INVOKABLE void setEdgeSwitching(bool enabled);
    void setEdgeSide(EdgeSwitch::Side side);
    // Takes the side's name; an unknown one does nothing.
    Q_INVOKABLE void setEdgeSide(const QString& side);
    void startHotkeyRecording(HotkeyKind kind);
    // Takes the role's raw value; an unknown one does nothing.
    Q_INVOKABLE void startHotkeyRecording(const QString& kind);
    Q_INVOKABLE void cancelHotkeyRecording();
    // Writes the table; the capture's table is always updated, even for an equal one.
    void setHotkeys(const HotkeyTable& hotkeys);

  Q_SIGNALS:
    void peerChanged();
    void linkStateChanged();
    void pairingCodeChanged();
    void pairingExpiresAtChanged();
    void pairingHostsChanged();
    void isJoiningChanged();
    void pairingErrorChanged();
    void pairingAddressesChanged();
    void targetChanged();
    void isBeingControlledChanged();
    void controlModeChanged();
    void noticeChanged();
    void recordingHotkeyChanged();
    void hotkeysChanged();
    void hasAccessibilityChanged();
    void hasInputMonitoringChanged();
    void launchAtLoginChanged();
    void discoveryRunningChanged();
    void peerLoadedChanged();
    void clipboardSharingChanged();
    void notificationsChanged();
    void primarySelectionSharingChanged();
    void edgeSwitchingChanged();
    void edgeSideChanged();
    void edgeSwitchingUnavailableChanged();

  private:
    void setHasAccessibility(bool granted);
    void setHasInputMonitoring(bool granted);
    void setLaunchAtLoginValue(bool registered);
    void setDiscoveryRunning(bool running);

    Services services_;
    const QString computerName_;
    bool hasAccessibility_ = false;
    bool hasInputMonitoring_ = false;
    bool launchAtLogin_ = false;
    bool discoveryRunning_ = true;

    // The components come before the parts that drive them, so that the parts, and every
    // hook they hung on a component, go first.
    std::unique_ptr<InputCapture> capture_;
    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<PeerLink> link_;
    std::unique_ptr<PairingJoiner> joiner_;
    std::unique_ptr<Notice> notice_;
    std::unique_ptr<ShortcutSettings> shortcuts_;
    std::unique_ptr<PairingManager> pairing_;
    std::unique_ptr<ControlCoordinator> control_;
    std::unique_ptr<EdgeSwitching> edge_;
    QTimer permissionTimer_;
};

} // namespace tw
