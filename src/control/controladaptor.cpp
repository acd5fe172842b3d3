#include "controladaptor.h"

#include "controlservice.h"

#include "app/appstate.h"
#include "input/hotkey.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaEnum>

#include <unistd.h>

#include <optional>
#include <utility>

namespace tw {

namespace {

// PropertiesChanged belongs to the standard Properties interface, so the signal is sent under this
// name and carries our own interface name as its first argument.
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

ControlAdaptor::ControlAdaptor(AppState& state, ControlService& service)
    : QDBusAbstractAdaptor(&service), state_(state), service_(service) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(0);
    connect(&flushTimer_, &QTimer::timeout, this, &ControlAdaptor::flush);

    const std::pair<void (AppState::*)(), const char*> notifications[] = {
        {&AppState::peerChanged, "peer"},
        {&AppState::linkStateChanged, "linkState"},
        {&AppState::pairingCodeChanged, "pairingCode"},
        {&AppState::pairingExpiresAtChanged, "pairingExpiresAt"},
        {&AppState::pairingHostsChanged, "pairingHosts"},
        {&AppState::isJoiningChanged, "isJoining"},
        {&AppState::pairingErrorChanged, "pairingError"},
        {&AppState::pairingAddressesChanged, "pairingAddresses"},
        {&AppState::pairingAddressesChanged, "pairingPort"},
        {&AppState::targetChanged, "target"},
        {&AppState::isBeingControlledChanged, "isBeingControlled"},
        {&AppState::controlModeChanged, "controlMode"},
        {&AppState::noticeChanged, "notice"},
        {&AppState::recordingHotkeyChanged, "recordingHotkey"},
        {&AppState::hotkeysChanged, "hotkeys"},
        {&AppState::hasAccessibilityChanged, "hasAccessibility"},
        {&AppState::hasInputMonitoringChanged, "hasInputMonitoring"},
        {&AppState::launchAtLoginChanged, "launchAtLogin"},
        {&AppState::discoveryRunningChanged, "discoveryRunning"},
        {&AppState::peerLoadedChanged, "peerLoaded"},
        {&AppState::notificationsChanged, "notifications"},
        {&AppState::clipboardSharingChanged, "clipboardSharing"},
        {&AppState::edgeSwitchingChanged, "edgeSwitching"},
        {&AppState::edgeSideChanged, "edgeSide"},
        {&AppState::edgeSwitchingUnavailableChanged, "edgeSwitchingUnavailable"},
    };
    for (const auto& [signal, name] : notifications) {
        sent_.insert(QString::fromLatin1(name), property(name));
        connect(&state_, signal, this, [this, property = name] { markChanged(property); });
    }
}

// ---- Properties -----------------------------------------------------------------------------

QString ControlAdaptor::computerName() const {
    return state_.computerName();
}

// Both keys are present or neither is, so a client can take an empty map as "unpaired".
control::PeerMap ControlAdaptor::peer() const {
    control::PeerMap map;
    if (const std::optional<PairedPeer>& peer = state_.peer()) {
        map.insert(QStringLiteral("id"), peer->id);
        map.insert(QStringLiteral("name"), peer->name);
    }
    return map;
}

QString ControlAdaptor::linkState() const {
    return state_.linkStateName();
}

QString ControlAdaptor::pairingCode() const {
    return state_.pairingCodeText();
}

qlonglong ControlAdaptor::pairingExpiresAt() const {
    const std::optional<QDateTime>& expiresAt = state_.pairingExpiresAt();
    // An expiry that is set but not a valid date also gives 0, so clients have one value to test
    // for.
    return expiresAt && expiresAt->isValid() ? expiresAt->toMSecsSinceEpoch() : 0;
}

control::HostList ControlAdaptor::pairingHosts() const {
    control::HostList hosts;
    for (const PairingJoiner::Host& host : state_.pairingHosts())
        hosts.append(control::HostEntry{host.id, host.name});
    return hosts;
}

bool ControlAdaptor::isJoining() const {
    return state_.isJoining();
}

QString ControlAdaptor::pairingError() const {
    return state_.pairingErrorText();
}

QStringList ControlAdaptor::pairingAddresses() const {
    return state_.pairingAddresses();
}

ushort ControlAdaptor::pairingPort() const {
    return static_cast<ushort>(state_.pairingPort());
}

QString ControlAdaptor::target() const {
    return state_.targetName();
}

bool ControlAdaptor::isBeingControlled() const {
    return state_.isBeingControlled();
}

QString ControlAdaptor::controlMode() const {
    return state_.controlModeName();
}

QString ControlAdaptor::notice() const {
    return state_.noticeText();
}

QString ControlAdaptor::recordingHotkey() const {
    return state_.recordingHotkeyName();
}

control::HotkeyMap ControlAdaptor::hotkeys() const {
    // The state's own map carries the display text in the current keyboard layout.
    control::HotkeyMap map;
    // Held in a local so that both iterators of the loop belong to the same map.
    const QVariantMap table = state_.hotkeyMap();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QVariantMap entry = it.value().toMap();
        // Missing or non-numeric fields turn into 0 or an empty text instead of failing. The
        // modifier mask is read as a double, which is exact for whole numbers up to 2^53:
        // 1048576.0 becomes 1048576. The key code is cut to the 16 bits its D-Bus type q can hold.
        map.insert(it.key(),
                   control::HotkeyEntry{
                       static_cast<quint16>(entry.value(QStringLiteral("keyCode")).toUInt()),
                       static_cast<quint64>(entry.value(QStringLiteral("modifiers")).toDouble()),
                       entry.value(QStringLiteral("display")).toString()});
    }
    return map;
}

bool ControlAdaptor::hasAccessibility() const {
    return state_.hasAccessibility();
}

bool ControlAdaptor::hasInputMonitoring() const {
    return state_.hasInputMonitoring();
}

bool ControlAdaptor::launchAtLogin() const {
    return state_.launchAtLogin();
}

bool ControlAdaptor::discoveryRunning() const {
    return state_.discoveryRunning();
}

bool ControlAdaptor::peerLoaded() const {
    return state_.isPeerLoaded();
}

bool ControlAdaptor::notifications() const {
    return state_.notifications();
}

bool ControlAdaptor::clipboardSharing() const {
    return state_.clipboardSharing();
}

bool ControlAdaptor::clipboardAvailable() const {
    return state_.clipboardAvailable();
}

bool ControlAdaptor::edgeSwitching() const {
    return state_.edgeSwitching();
}

QString ControlAdaptor::edgeSide() const {
    return state_.edgeSideName();
}

QString ControlAdaptor::edgeSwitchingUnavailable() const {
    return state_.edgeSwitchingUnavailable();
}

// ---- Change notification --------------------------------------------------------------------

void ControlAdaptor::markChanged(const char* property) {
    // A set, so a property that changes three times in one turn is looked at once. Only the name
    // is kept here; the value is read in flush, which makes the latest one win.
    dirty_.insert(QByteArray(property));
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

void ControlAdaptor::flush() {
    // An operation may call this while the timer is still pending; stopping it spares a second
    // pass that would find nothing to send.
    flushTimer_.stop();
    if (dirty_.isEmpty())
        return;
    QVariantMap changed;
    for (const QByteArray& name : std::as_const(dirty_)) {
        const QString key = QString::fromLatin1(name);
        // Goes through the same getter as a read from the bus, so the announced value has the same
        // form as the one Get returns.
        const QVariant value = property(name.constData());
        // A member that changed and changed back within one turn tells nobody.
        if (sent_.value(key) == value)
            continue;
        // Updated even for a pairing code whose value is withheld below, because the next
        // comparison needs the latest value either way.
        sent_.insert(key, value);
        changed.insert(key, value);
    }
    dirty_.clear();
    if (changed.isEmpty())
        return;
    QStringList invalidated;
    // A signal goes to whoever listens; on a bus others can reach, the code must be read.
    const QString code = QStringLiteral("pairingCode");
    // The value moves out of the signal and only the name stays. If pairingCode and
    // pairingExpiresAt both changed on a shared bus, changed holds just the expiry and invalidated
    // holds "pairingCode"; clients then have to ask for the code with Get, which checks the
    // caller.
    if (!service_.busIsPrivate() && changed.remove(code) > 0)
        invalidated << code;
    QDBusMessage signal = QDBusMessage::createSignal(control::objectPath, propertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    // The order is fixed by the standard signal's signature sa{sv}as: interface, changed values,
    // invalidated names.
    signal << control::interfaceName << changed << invalidated;
    service_.bus().send(signal);
}

// ---- Operations -----------------------------------------------------------------------------

bool ControlAdaptor::callerAllowed() {
    // Every operation asks this before it looks at its arguments or the state, so a caller that is
    // turned away changes nothing and gets no answer that depends on the state.
    return service_.callerAllowed();
}

void ControlAdaptor::refuse(const QString& name, const QString& text) {
    service_.refuse(name, text);
}

void ControlAdaptor::showPairingCode() {
    if (!callerAllowed())
        return;
    if (state_.isPaired()) {
        refuse(control::errors::alreadyPaired,
               QStringLiteral("This computer is already paired with %1. Unpair it first.")
                   .arg(state_.peerName()));
        return;
    }
    state_.showPairingCode();
    // The state's signals run markChanged directly while the call above is in progress, so dirty_
    // is already filled here. Changes that follow later go out through the timer.
    flush();
}

void ControlAdaptor::cancelPairingCode() {
    if (!callerAllowed())
        return;
    state_.cancelPairingCode();
    flush();
}

void ControlAdaptor::join(const QString& hostId, const QString& code) {
    if (!callerAllowed())
        return;
    if (state_.isPaired()) {
        refuse(control::errors::alreadyPaired,
               QStringLiteral("This computer is already paired with %1. Unpair it first.")
                   .arg(state_.peerName()));
        return;
    }
    const QList<PairingJoiner::Host>& hosts = state_.pairingHosts();
    // The id is matched exactly against the list as it is now. A host that has left the list since
    // the client read it is refused, even if the client still shows it.
    const auto found =
        std::find_if(hosts.cbegin(), hosts.cend(),
                     [&](const PairingJoiner::Host& host) { return host.id == hostId; });
    if (found == hosts.cend()) {
        refuse(control::errors::noSuchHost,
               QStringLiteral("No pairing host with the id \"%1\" is listed.").arg(hostId));
        return;
    }
    // A copy: the join may change the list.
    const PairingJoiner::Host host = *found;
    state_.join(host, code);
    flush();
}

void ControlAdaptor::joinAddress(const QString& address, const QString& code) {
    if (!callerAllowed())
        return;
    if (state_.isPaired()) {
        refuse(control::errors::alreadyPaired,
               QStringLiteral("This computer is already paired with %1. Unpair it first.")
                   .arg(state_.peerName()));
        return;
    }
    // No lookup in pairingHosts here: an address can be joined without its host being listed.
    state_.joinAddress(address, code);
    flush();
}

void ControlAdaptor::unpair() {
    if (!callerAllowed())
        return;
    // The reverse of the pairing operations' check: without a peer the caller gets an error
    // instead of a silent success.
    if (!state_.isPaired()) {
        refuse(control::errors::notPaired, QStringLiteral("This computer is not paired."));
        return;
    }
    state_.unpair();
    flush();
}

void ControlAdaptor::setControlMode(const QString& mode) {
    if (!callerAllowed())
        return;
    bool known = false;
    // Mode names are the enum's own keys and are case-sensitive: "peer" is found, "Peer" is not.
    // Success is reported through known, so the number is used only after that check. Renaming an
    // enum key changes what clients must send.
    const int value = QMetaEnum::fromType<AppState::ControlMode>().keyToValue(
        mode.toLatin1().constData(), &known);
    if (!known) {
        refuse(
            control::errors::invalidArgument,
            QStringLiteral("Unknown control mode \"%1\"; the modes are separate, thisMac and peer.")
                .arg(mode));
        return;
    }
    state_.setControlMode(static_cast<AppState::ControlMode>(value));
    flush();
}

void ControlAdaptor::setLaunchAtLogin(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setLaunchAtLogin(enabled);
    flush();
}

void ControlAdaptor::setNotifications(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setNotifications(enabled);
    flush();
}

void ControlAdaptor::setClipboardSharing(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setClipboardSharing(enabled);
    flush();
}

void ControlAdaptor::setEdgeSwitching(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setEdgeSwitching(enabled);
    flush();
}

void ControlAdaptor::setEdgeSide(const QString& side) {
    if (!callerAllowed())
        return;
    state_.setEdgeSide(side);
    flush();
}

void ControlAdaptor::startHotkeyRecording(const QString& kind) {
    if (!callerAllowed())
        return;
    // Parsed before the state is touched, so an unknown kind leaves a recording already in
    // progress as it was.
    const std::optional<HotkeyKind> parsed = HotkeyKinds::fromRawValue(kind);
    if (!parsed) {
        refuse(control::errors::invalidArgument,
               QStringLiteral(
                   "Unknown shortcut \"%1\"; the shortcuts are otherMac, thisMac and separate.")
                   .arg(kind));
        return;
    }
    state_.startHotkeyRecording(*parsed);
    flush();
}

void ControlAdaptor::cancelHotkeyRecording() {
    if (!callerAllowed())
        return;
    state_.cancelHotkeyRecording();
    flush();
}

void ControlAdaptor::refreshPermissions() {
    if (!callerAllowed())
        return;
    state_.refreshPermissions();
    flush();
}

void ControlAdaptor::showPanel() {
    if (!callerAllowed())
        return;
    // Changes no state itself, hence no flush; whatever a receiver of the signal changes is
    // announced by the timer.
    Q_EMIT service_.showPanelRequested();
}

} // namespace tw
