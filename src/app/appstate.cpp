#include "appstate.h"

#include "clipboardsync.h"
#include "controlcoordinator.h"
#include "edgeswitching.h"
#include "notice.h"
#include "notifications.h"
#include "pairingmanager.h"
#include "shortcutsettings.h"
#include "translated.h"

#include "input/inputcapture.h"
#include "input/inputinjector.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <cmath>
#include <utility>

namespace tw {

namespace {

template <class Enum> QString caseName(Enum value) {
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

} // namespace

AppState::AppState(Services services, QObject* parent)
    : AppState(std::move(services), Intervals{}, parent) {}

AppState::AppState(Services services, Intervals intervals, QObject* parent)
    : QObject(parent), services_(std::move(services)), computerName_(services_.identity.name) {
    launchAtLogin_ = services_.loginItem.isRegistered();

    capture_ = std::make_unique<InputCapture>(services_.events);
    injector_ = std::make_unique<InputInjector>(services_.events, services_.clock);
    link_ = std::make_unique<PeerLink>(services_.identity, services_.network, services_.discovery,
                                       services_.pathMonitor, services_.wakeMonitor,
                                       services_.clock, intervals.link);
    joiner_ = std::make_unique<PairingJoiner>(services_.identity, services_.network,
                                              services_.discovery, intervals.joinTimeLimit);
    notice_ = std::make_unique<Notice>();
    shortcuts_ = std::make_unique<ShortcutSettings>(services_.settings, services_.events, *capture_,
                                                    *notice_);
    pairing_ = std::make_unique<PairingManager>(
        PairingManager::Services{services_.identity, services_.settings, services_.keychain,
                                 services_.network, services_.discovery, *link_, *joiner_,
                                 *notice_},
        PairingManager::Intervals{intervals.unpairDelay, intervals.pairingCodeLifetime});
    control_ = std::make_unique<ControlCoordinator>(ControlCoordinator::Services{
        services_.events, services_.sessionLock, services_.settings, services_.clipboard, *capture_,
        *injector_, *link_, *pairing_, *shortcuts_, *notice_});
    edge_ = std::make_unique<EdgeSwitching>(
        EdgeSwitching::Services{services_.events, services_.clock, services_.settings,
                                services_.edgeWatch, *injector_, *link_, *control_});

    PeerLink::ExtensionList extensions;
    if (control_->clipboardSync())
        extensions.emplace(QString::fromLatin1(MessageCodec::clipboardExtension),
                           MessageCodec::clipboardVersion);
    if (edge_->available())
        extensions.emplace(QString::fromLatin1(MessageCodec::edgeSwitchExtension),
                           MessageCodec::edgeSwitchVersion);
    link_->setExtensions(std::move(extensions));

    connect(notice_.get(), &Notice::changed, this, &AppState::noticeChanged);
    connect(shortcuts_.get(), &ShortcutSettings::recordingChanged, this,
            &AppState::recordingHotkeyChanged);
    connect(shortcuts_.get(), &ShortcutSettings::hotkeysChanged, this, &AppState::hotkeysChanged);
    const PairingManager* pairing = pairing_.get();
    connect(pairing, &PairingManager::peerChanged, this, &AppState::peerChanged);
    connect(pairing, &PairingManager::codeChanged, this, &AppState::pairingCodeChanged);
    connect(pairing, &PairingManager::expiresAtChanged, this, &AppState::pairingExpiresAtChanged);
    connect(pairing, &PairingManager::hostsChanged, this, &AppState::pairingHostsChanged);
    connect(pairing, &PairingManager::joiningChanged, this, &AppState::isJoiningChanged);
    connect(pairing, &PairingManager::errorChanged, this, &AppState::pairingErrorChanged);
    connect(pairing, &PairingManager::addressesChanged, this, &AppState::pairingAddressesChanged);
    connect(pairing, &PairingManager::peerLoadedChanged, this, &AppState::peerLoadedChanged);
    // Paired once, the program is there at the next login too; the user may turn it off.
    connect(pairing, &PairingManager::paired, this, [this] {
        if (!launchAtLogin_)
            setLaunchAtLogin(true);
    });
    const ControlCoordinator* control = control_.get();
    connect(control, &ControlCoordinator::linkStateChanged, this, &AppState::linkStateChanged);
    connect(control, &ControlCoordinator::targetChanged, this, &AppState::targetChanged);
    connect(control, &ControlCoordinator::isBeingControlledChanged, this,
            &AppState::isBeingControlledChanged);
    connect(control, &ControlCoordinator::controlModeChanged, this, &AppState::controlModeChanged);
    connect(control, &ControlCoordinator::clipboardSharingChanged, this,
            &AppState::clipboardSharingChanged);
    connect(control, &ControlCoordinator::primarySelectionSharingChanged, this,
            &AppState::primarySelectionSharingChanged);
    const EdgeSwitching* edge = edge_.get();
    connect(edge, &EdgeSwitching::enabledChanged, this, &AppState::edgeSwitchingChanged);
    connect(edge, &EdgeSwitching::sideChanged, this, &AppState::edgeSideChanged);
    connect(edge, &EdgeSwitching::unavailableChanged, this,
            &AppState::edgeSwitchingUnavailableChanged);

    // The discovery service outlives this object; the guard covers its later reports.
    QPointer<AppState> self(this);
    services_.discovery.watchRunning([self](bool running) {
        if (self)
            self->setDiscoveryRunning(running);
    });
    discoveryRunning_ = services_.discovery.isRunning();

    refreshPermissions();
    pairing_->loadPeer();

    permissionTimer_.setInterval(static_cast<int>(std::lround(intervals.permissionPoll * 1000.0)));
    connect(&permissionTimer_, &QTimer::timeout, this, &AppState::refreshPermissions);
    permissionTimer_.start();
    edge_->update();
}

AppState::~AppState() {
    permissionTimer_.stop();
    // The capture's hook on the services would outlive it.
    services_.events.setOnRefusedShortcutsChanged({});
}

QString AppState::translatedText(const QString& text) {
    return translated("tw::AppState", text);
}

QString AppState::settingsKey(HotkeyKind kind) {
    return ShortcutSettings::settingsKey(kind);
}

// ---- Observable members ---------------------------------------------------------------

QString AppState::peerName() const {
    return peer() ? peer()->name : QString();
}

AppState::LinkState AppState::linkState() const {
    return control_->linkState();
}

AppState::ControlTarget AppState::target() const {
    return control_->target();
}

bool AppState::isBeingControlled() const {
    return control_->isBeingControlled();
}

AppState::ControlMode AppState::controlMode() const {
    return control_->controlMode();
}

bool AppState::clipboardSharing() const {
    return control_->clipboardSharing();
}

bool AppState::clipboardAvailable() const {
    return services_.clipboard && services_.clipboard->available();
}

bool AppState::notifications() const {
    return services_.settings.value(Notifications::settingsKey, true).toBool();
}

bool AppState::primarySelectionSharing() const {
    return control_->primarySelectionSharing();
}

QString AppState::edgeSideName() const {
    return EdgeSwitching::nameOf(edge_->side());
}

ClipboardSync* AppState::clipboardSync() {
    return control_->clipboardSync();
}

QVariant AppState::peerMap() const {
    if (!peer())
        return {};
    return QVariantMap{{QStringLiteral("id"), peer()->id}, {QStringLiteral("name"), peer()->name}};
}

QString AppState::linkStateName() const {
    return caseName(linkState());
}

QString AppState::targetName() const {
    return caseName(target());
}

QString AppState::controlModeName() const {
    return caseName(controlMode());
}

QVariantList AppState::pairingHostList() const {
    QVariantList list;
    for (const PairingJoiner::Host& host : pairingHosts())
        list << QVariantMap{{QStringLiteral("id"), host.id}, {QStringLiteral("name"), host.name}};
    return list;
}

QString AppState::recordingHotkeyName() const {
    return recordingHotkey() ? HotkeyKinds::rawValue(*recordingHotkey()) : QString();
}

void AppState::setHasAccessibility(bool granted) {
    if (hasAccessibility_ == granted)
        return;
    hasAccessibility_ = granted;
    Q_EMIT hasAccessibilityChanged();
}

void AppState::setHasInputMonitoring(bool granted) {
    if (hasInputMonitoring_ == granted)
        return;
    hasInputMonitoring_ = granted;
    Q_EMIT hasInputMonitoringChanged();
}

void AppState::setLaunchAtLoginValue(bool registered) {
    if (launchAtLogin_ == registered)
        return;
    launchAtLogin_ = registered;
    Q_EMIT launchAtLoginChanged();
}

void AppState::setDiscoveryRunning(bool running) {
    if (discoveryRunning_ == running)
        return;
    discoveryRunning_ = running;
    Q_EMIT discoveryRunningChanged();
}

// ---- Control ---------------------------------------------------------------------------

void AppState::setControlMode(const QString& mode) {
    bool ok = false;
    // The inverse of controlModeName. A text that is no key of the enumeration clears ok, and the
    // request is dropped.
    const int value =
        QMetaEnum::fromType<ControlMode>().keyToValue(mode.toLatin1().constData(), &ok);
    if (ok)
        setControlMode(static_cast<ControlMode>(value));
}

void AppState::setControlMode(ControlMode mode) {
    control_->setControlMode(mode);
}

void AppState::setTarget(ControlTarget target) {
    control_->setTarget(target);
}

void AppState::onHotkey(HotkeyKind kind) {
    control_->onHotkey(kind);
}

void AppState::setClipboardSharing(bool enabled) {
    control_->setClipboardSharing(enabled);
}

void AppState::setNotifications(bool enabled) {
    if (notifications() == enabled)
        return;
    services_.settings.setValue(Notifications::settingsKey, enabled);
    Q_EMIT notificationsChanged();
}

void AppState::setPrimarySelectionSharing(bool enabled) {
    control_->setPrimarySelectionSharing(enabled);
}

void AppState::setEdgeSwitching(bool enabled) {
    edge_->setEnabled(enabled);
}

void AppState::setEdgeSide(EdgeSwitch::Side side) {
    edge_->setSide(side);
}

void AppState::setEdgeSide(const QString& side) {
    if (const std::optional<EdgeSwitch::Side> named = EdgeSwitching::sideNamed(side))
        setEdgeSide(*named);
}

// ---- Pairing ---------------------------------------------------------------------------

void AppState::showPairingCode() {
    pairing_->showCode();
}

void AppState::cancelPairingCode() {
    pairing_->cancelCode();
}

void AppState::join(const QVariantMap& host, const QString& code) {
    pairing_->joinHostWithId(host.value(QStringLiteral("id")).toString(), code);
}

void AppState::joinHostWithId(const QString& hostId, const QString& code) {
    pairing_->joinHostWithId(hostId, code);
}

void AppState::join(const PairingJoiner::Host& host, const QString& code) {
    pairing_->join(host, code);
}

void AppState::joinAddress(const QString& address, const QString& code) {
    pairing_->joinAddress(address, code);
}

void AppState::unpair() {
    pairing_->unpair();
}

// ---- Permissions, launch at login, shortcuts ------------------------------------------------

void AppState::refreshPermissions() {
    setHasAccessibility(services_.events.accessibilityTrusted());
    setHasInputMonitoring(services_.events.listenEventAccess());
    if (!capture_->hasTap() && hasAccessibility_ && capture_->start())
        shortcuts_->updateRefused();
    // A shortcut another program held may have been let go in the meantime.
    if (capture_->hasTap() && !services_.events.refusedShortcuts().empty())
        capture_->retryRefusedHotkeys();
}

void AppState::requestAccessibility() {
    if (services_.events.accessibilityTrusted() || services_.events.requestAccessibility())
        return;
    if (services_.openHelp)
        services_.openHelp(QStringLiteral("Privacy_Accessibility"));
}

void AppState::requestInputMonitoring() {
    services_.events.requestListenEventAccess();
    // Asked again after the request, so help opens only if access is still missing. openHelp may
    // be unset.
    if (!services_.events.listenEventAccess() && services_.openHelp)
        services_.openHelp(QStringLiteral("Privacy_ListenEvent"));
}

void AppState::setLaunchAtLogin(bool enabled) {
    QString error;
    const bool changed = enabled ? services_.loginItem.registerItem(&error)
                                 : services_.loginItem.unregisterItem(&error);
    if (!changed)
        notice_->set(translatedText(noticeLaunchAtLoginFailed) + error);
    setLaunchAtLoginValue(services_.loginItem.isRegistered());
}

void AppState::startHotkeyRecording(const QString& kind) {
    if (const std::optional<HotkeyKind> parsed = HotkeyKinds::fromRawValue(kind))
        startHotkeyRecording(*parsed);
}

void AppState::startHotkeyRecording(HotkeyKind kind) {
    shortcuts_->startRecording(kind);
}

void AppState::cancelHotkeyRecording() {
    shortcuts_->cancelRecording();
}

void AppState::setHotkeys(const HotkeyTable& hotkeys) {
    shortcuts_->setHotkeys(hotkeys);
}

} // namespace tw
