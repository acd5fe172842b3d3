#include "appstate.h"

#include "clipboardsync.h"
#include "notifications.h"
#include "translated.h"

#include "core/pairingcode.h"
#include "core/peername.h"
#include "input/inputcapture.h"
#include "input/inputinjector.h"
#include "link/pairinghost.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace tw {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QString translated(const QString& text) {
    return tw::translated("tw::AppState", text);
}

int milliseconds(double seconds) {
    return static_cast<int>(std::lround(seconds * 1000.0));
}

constexpr std::array<const char*, 4> sideNames = {"left", "right", "above", "below"};

std::optional<EdgeSwitch::Side> sideNamed(const QString& name) {
    for (std::size_t i = 0; i < sideNames.size(); ++i) {
        if (name == QLatin1String(sideNames[i]))
            return static_cast<EdgeSwitch::Side>(i);
    }
    return std::nullopt;
}

msg::ScreenSide wireSide(EdgeSwitch::Side side) {
    switch (side) {
    case EdgeSwitch::Side::left:
        return msg::ScreenSide::left;
    case EdgeSwitch::Side::right:
        return msg::ScreenSide::right;
    case EdgeSwitch::Side::above:
        return msg::ScreenSide::above;
    case EdgeSwitch::Side::below:
        return msg::ScreenSide::below;
    }
    return msg::ScreenSide::right;
}

EdgeSwitch::Side sideOf(msg::ScreenSide side) {
    switch (side) {
    case msg::ScreenSide::left:
        return EdgeSwitch::Side::left;
    case msg::ScreenSide::right:
        return EdgeSwitch::Side::right;
    case msg::ScreenSide::above:
        return EdgeSwitch::Side::above;
    case msg::ScreenSide::below:
        return EdgeSwitch::Side::below;
    }
    return EdgeSwitch::Side::right;
}

AppState::LinkState linkStateOf(PeerLink::State state) {
    switch (state) {
    case PeerLink::State::unpaired:
        return AppState::LinkState::unpaired;
    case PeerLink::State::searching:
        return AppState::LinkState::searching;
    case PeerLink::State::connecting:
        return AppState::LinkState::connecting;
    case PeerLink::State::connected:
        return AppState::LinkState::connected;
    }
    return AppState::LinkState::unpaired;
}

QString errorText(PairingJoiner::PairingError error) {
    switch (error) {
    case PairingJoiner::PairingError::rejected:
        return translated(AppState::errorRejected);
    case PairingJoiner::PairingError::timeout:
        return translated(AppState::errorTimeout);
    case PairingJoiner::PairingError::protocolError:
        return translated(AppState::errorProtocol);
    case PairingJoiner::PairingError::notFound:
    case PairingJoiner::PairingError::refused:
    case PairingJoiner::PairingError::unreachable:
        // Only joins by address end so; they are worded with the address.
        return translated(AppState::errorRejected);
    }
    return translated(AppState::errorProtocol);
}

QString addressErrorText(PairingJoiner::PairingError error, const QString& address) {
    switch (error) {
    case PairingJoiner::PairingError::notFound:
        return translated(AppState::errorAddressNotFound).arg(address);
    case PairingJoiner::PairingError::refused:
        return translated(AppState::errorAddressRefused).arg(address);
    case PairingJoiner::PairingError::unreachable:
        return translated(AppState::errorAddressUnreachable).arg(address);
    case PairingJoiner::PairingError::timeout:
        return translated(AppState::errorAddressTimeout).arg(address);
    case PairingJoiner::PairingError::rejected:
    case PairingJoiner::PairingError::protocolError:
        return errorText(error);
    }
    return errorText(error);
}

} // namespace

AppState::AppState(Services services, QObject* parent)
    : AppState(std::move(services), Intervals{}, parent) {}

AppState::AppState(Services services, Intervals intervals, QObject* parent)
    : QObject(parent), services_(std::move(services)), intervals_(intervals),
      computerName_(services_.identity.name) {
    launchAtLogin_ = services_.loginItem.isRegistered();
    linkPort_ = portSetting(linkPortKey, defaultLinkPort);
    pairingPortSetting_ = portSetting(pairingPortKey, defaultPairingPort);

    capture_ = std::make_unique<InputCapture>(services_.events);
    injector_ = std::make_unique<InputInjector>(services_.events, services_.clock);
    link_ = std::make_unique<PeerLink>(services_.identity, services_.network, services_.discovery,
                                       services_.pathMonitor, services_.wakeMonitor,
                                       services_.clock, intervals_.link);
    link_->setListenPort(linkPort_);
    joiner_ = std::make_unique<PairingJoiner>(services_.identity, services_.network,
                                              services_.discovery, intervals_.joinTimeLimit);

    loadHotkeys();
    capture_->setHotkeys(hotkeys_);

    // The components die with this object; the guards cover calls queued before that.
    QPointer<AppState> self(this);
    if (services_.clipboard) {
        clipboardSharing_ = services_.settings.value(clipboardSharingKey, true).toBool();
        clipboardSync_ = std::make_unique<ClipboardSync>(
            *services_.clipboard,
            [self](const Message& message) { return self && self->link_->send(message); },
            [self]() -> std::uint64_t {
                return self && self->link_->channel() ? self->link_->channel()->queuedBytes() : 0;
            });
        clipboardSync_->setSharing(clipboardSharing_);
        primarySelectionSharing_ = services_.settings.value(primarySelectionKey, false).toBool();
        clipboardSync_->setPrimary(primarySelectionSharing_);
        clipboardSync_->onRefused = [self](const QString& text) {
            if (self)
                self->setNotice(text);
        };
    }
    PeerLink::ExtensionList extensions;
    if (clipboardSync_)
        extensions.emplace(QString::fromLatin1(MessageCodec::clipboardExtension),
                           MessageCodec::clipboardVersion);
    edgeSwitch_ = std::make_unique<EdgeSwitch>(services_.events, services_.clock);
    edgeSwitching_ = services_.settings.value(edgeSwitchingKey, false).toBool();
    if (const std::optional<EdgeSwitch::Side> side =
            sideNamed(services_.settings.value(edgeSideKey).toString()))
        edgeSide_ = *side;
    if (services_.edgeWatch && services_.edgeWatch->available()) {
        extensions.emplace(QString::fromLatin1(MessageCodec::edgeSwitchExtension),
                           MessageCodec::edgeSwitchVersion);
        services_.edgeWatch->onPush = [self](const EdgeWatch::Push& push) {
            if (self)
                self->edgePushed(push);
        };
        services_.edgeWatch->onDisplaysChanged = [self] {
            if (self)
                self->updateEdgeWatch();
        };
    }
    injector_->onMoved = [self](Point cursor, double dx, double dy) {
        if (self)
            self->injectedMotion(cursor, dx, dy);
    };
    link_->setExtensions(std::move(extensions));
    link_->onPeerExtensionsChanged = [self] {
        if (self)
            self->updateEdgeWatch();
    };
    capture_->onHotkey = [self](HotkeyKind kind) {
        if (self)
            self->onHotkey(kind);
    };
    capture_->onMessage = [self](const Message& message) {
        if (self)
            self->send(message);
    };
    link_->onStateChanged = [self](PeerLink::State state) {
        if (!self)
            return;
        self->setLinkState(linkStateOf(state));
        if (state != PeerLink::State::connected)
            self->connectionLost();
    };
    link_->onMessage = [self](const Message& message) {
        if (self)
            self->handle(message);
    };
    // The peer started afresh on a new connection and no longer knows who had control.
    link_->onChannelReplaced = [self] {
        if (self)
            self->connectionLost();
    };
    link_->onKnownAddressesChanged = [self](const PeerLink::KnownAddresses& known) {
        if (self)
            self->saveKnownAddresses(known);
    };
    joiner_->onHostsChanged = [self](const QList<PairingJoiner::Host>& hosts) {
        if (self)
            self->setPairingHosts(hosts);
    };
    capture_->onRefusedHotkeysChanged = [self] {
        if (self)
            self->updateRefusedShortcuts(std::nullopt);
    };
    services_.discovery.watchRunning([self](bool running) {
        if (self)
            self->setDiscoveryRunning(running);
    });
    discoveryRunning_ = services_.discovery.isRunning();

    services_.sessionLock.setOnLockRequested([self] {
        if (self)
            self->sessionLockRequested();
    });
    // Where another window or a lock screen can take the grabs of remote mode away (Wayland),
    // control comes back here as when secure entry turns on.
    services_.events.setOnRemoteGrabLost([self] {
        if (self && self->target_ == ControlTarget::remote)
            self->secureInputTurnedOn();
    });

    refreshPermissions();

    // The loaded peer is adopted without writing it back: a stored record that could not be
    // read must not be deleted by the start-up. The keyring may answer late (a locked one
    // only once unlocked); nothing browses or searches until it has.
    PairedPeer::load(services_.keychain, [self](const std::optional<PairedPeer>& peer) {
        if (self)
            self->peerLoaded(peer);
    });

    permissionTimer_.setInterval(milliseconds(intervals_.permissionPoll));
    connect(&permissionTimer_, &QTimer::timeout, this, &AppState::refreshPermissions);
    permissionTimer_.start();
    updateEdgeWatch();
}

AppState::~AppState() {
    permissionTimer_.stop();
    // The capture's hook on the services would outlive it.
    services_.events.setOnRefusedShortcutsChanged({});
    services_.sessionLock.setOnLockRequested({});
    services_.events.setOnRemoteGrabLost({});
    capture_->onHotkey = {};
    capture_->onMessage = {};
    capture_->onRefusedHotkeysChanged = {};
    capture_->clearOnRecord();
    link_->onStateChanged = {};
    link_->onMessage = {};
    link_->onChannelReplaced = {};
    link_->onPeerExtensionsChanged = {};
    if (services_.edgeWatch) {
        services_.edgeWatch->onPush = {};
        services_.edgeWatch->onDisplaysChanged = {};
        services_.edgeWatch->watch({}, edgeSide_);
    }
    link_->onKnownAddressesChanged = {};
    joiner_->onHostsChanged = {};
    if (pairingHost_) {
        pairingHost_->onPaired = {};
        pairingHost_->onExpired = {};
        pairingHost_->onWithdrawn = {};
    }
}

QString AppState::settingsKey(HotkeyKind kind) {
    switch (kind) {
    case HotkeyKind::otherMac:
        return QStringLiteral("switchHotkey");
    case HotkeyKind::thisMac:
        return QStringLiteral("thisMacHotkey");
    case HotkeyKind::separate:
        return QStringLiteral("separateHotkey");
    }
    return {};
}

// ---- Observable members ---------------------------------------------------------------

AppState::ControlMode AppState::controlMode() const {
    switch (target_) {
    case ControlTarget::remote:
        return ControlMode::peer;
    case ControlTarget::local:
        return isBeingControlled_ ? ControlMode::thisMac : ControlMode::separate;
    }
    return ControlMode::separate;
}

QVariant AppState::peerMap() const {
    if (!peer_)
        return {};
    return QVariantMap{{QStringLiteral("id"), peer_->id}, {QStringLiteral("name"), peer_->name}};
}

QString AppState::linkStateName() const {
    return QString::fromLatin1(
        QMetaEnum::fromType<LinkState>().valueToKey(static_cast<int>(linkState_)));
}

QString AppState::targetName() const {
    return QString::fromLatin1(
        QMetaEnum::fromType<ControlTarget>().valueToKey(static_cast<int>(target_)));
}

QString AppState::controlModeName() const {
    return QString::fromLatin1(
        QMetaEnum::fromType<ControlMode>().valueToKey(static_cast<int>(controlMode())));
}

QVariantList AppState::pairingHostList() const {
    QVariantList list;
    for (const PairingJoiner::Host& host : pairingHosts_)
        list << QVariantMap{{QStringLiteral("id"), host.id}, {QStringLiteral("name"), host.name}};
    return list;
}

QString AppState::recordingHotkeyName() const {
    return recordingHotkey_ ? HotkeyKinds::rawValue(*recordingHotkey_) : QString();
}

QVariantMap AppState::hotkeyMap() const {
    QVariantMap map;
    const KeyLayoutTranslator layout = [this](std::uint16_t code) {
        return services_.events.keyLayoutName(code);
    };
    for (const auto& [kind, hotkey] : hotkeys_) {
        map.insert(HotkeyKinds::rawValue(kind),
                   QVariantMap{{QStringLiteral("keyCode"), static_cast<int>(hotkey.keyCode)},
                               {QStringLiteral("modifiers"), static_cast<double>(hotkey.modifiers)},
                               {QStringLiteral("display"), hotkey.display(layout)}});
    }
    return map;
}

void AppState::setPeerValue(const std::optional<PairedPeer>& peer) {
    if (peer_ == peer)
        return;
    peer_ = peer;
    Q_EMIT peerChanged();
}

void AppState::setLinkState(LinkState state) {
    if (linkState_ == state)
        return;
    linkState_ = state;
    Q_EMIT linkStateChanged();
    updateEdgeWatch();
}

void AppState::setPairingCode(const std::optional<QString>& code,
                              const std::optional<QDateTime>& expiresAt) {
    // Set together, announced after both hold their new values.
    const bool codeChanged = pairingCode_ != code;
    const bool expiryChanged = pairingExpiresAt_ != expiresAt;
    pairingCode_ = code;
    pairingExpiresAt_ = expiresAt;
    if (codeChanged)
        Q_EMIT pairingCodeChanged();
    if (expiryChanged)
        Q_EMIT pairingExpiresAtChanged();
}

void AppState::setPairingHosts(const QList<PairingJoiner::Host>& hosts) {
    if (pairingHosts_ == hosts)
        return;
    pairingHosts_ = hosts;
    Q_EMIT pairingHostsChanged();
}

void AppState::setJoining(bool joining) {
    if (isJoining_ == joining)
        return;
    isJoining_ = joining;
    Q_EMIT isJoiningChanged();
}

void AppState::setPairingError(const std::optional<QString>& error) {
    if (pairingError_ == error)
        return;
    pairingError_ = error;
    Q_EMIT pairingErrorChanged();
}

void AppState::setTargetValue(ControlTarget target) {
    if (target_ == target)
        return;
    const ControlMode before = controlMode();
    target_ = target;
    Q_EMIT targetChanged();
    if (controlMode() != before)
        Q_EMIT controlModeChanged();
    updateEdgeWatch();
}

void AppState::setBeingControlled(bool controlled) {
    if (isBeingControlled_ == controlled)
        return;
    const ControlMode before = controlMode();
    isBeingControlled_ = controlled;
    Q_EMIT isBeingControlledChanged();
    if (controlMode() != before)
        Q_EMIT controlModeChanged();
    updateEdgeWatch();
}

void AppState::setNotice(const std::optional<QString>& notice) {
    if (notice_ == notice)
        return;
    notice_ = notice;
    Q_EMIT noticeChanged();
}

void AppState::setRecordingHotkey(const std::optional<HotkeyKind>& kind) {
    if (recordingHotkey_ == kind)
        return;
    recordingHotkey_ = kind;
    Q_EMIT recordingHotkeyChanged();
}

void AppState::setHotkeys(const HotkeyTable& hotkeys) {
    capture_->setHotkeys(hotkeys);
    if (hotkeys_ == hotkeys)
        return;
    hotkeys_ = hotkeys;
    Q_EMIT hotkeysChanged();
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

void AppState::send(const Message& message) {
    // An extension's message to a peer that did not announce it stays here.
    link_->send(message);
}

bool AppState::secureInputOn() {
    return services_.sessionLock.isLocked() || services_.events.secureInputEnabled();
}

void AppState::setControlMode(const QString& mode) {
    bool ok = false;
    const int value =
        QMetaEnum::fromType<ControlMode>().keyToValue(mode.toLatin1().constData(), &ok);
    if (ok)
        setControlMode(static_cast<ControlMode>(value));
}

void AppState::setControlMode(ControlMode mode) {
    if (mode == controlMode())
        return;
    switch (mode) {
    case ControlMode::peer:
        setTarget(ControlTarget::remote);
        break;
    case ControlMode::thisMac:
        if (linkState_ != LinkState::connected)
            return;
        setTarget(ControlTarget::local);
        send(msg::RequestControl{});
        break;
    case ControlMode::separate:
        setTarget(ControlTarget::local);
        if (isBeingControlled_)
            send(msg::RequestRelease{});
        break;
    }
}

void AppState::setTarget(ControlTarget target) {
    if (target == ControlTarget::remote) {
        if (linkState_ != LinkState::connected)
            return;
        if (!capture_->hasTap()) {
            setNotice(translated(noticeNoAccessibility));
            return;
        }
        if (secureInputOn()) {
            setNotice(translated(noticeSecureInput));
            return;
        }
    }
    if (target == target_)
        return;

    switch (target) {
    case ControlTarget::remote: {
        capture_->setParkedLocation(services_.events.pointerLocation().value_or(Point{}));
        capture_->setRemote(true);
        // A password prompt or a lock screen holding the keyboard or the pointer is secure
        // entry too: the grabs of remote mode are the moment that shows it.
        if (services_.events.remoteGrabRefused()) {
            capture_->setRemote(false);
            setNotice(translated(noticeSecureInput));
            return;
        }
        setTargetValue(ControlTarget::remote);
        services_.events.associateMouseAndCursor(false);
        services_.events.hideCursor();
        // The shortcut's modifiers are still held: tell this machine that none is down.
        services_.events.postModifierRelease();
        setNotice(std::nullopt);
        send(msg::Activate{true});
        offerClipboard();
        break;
    }
    case ControlTarget::local:
        setTargetValue(ControlTarget::local);
        if (capture_->isRemote()) {
            capture_->setRemote(false);
            services_.events.associateMouseAndCursor(true);
            services_.events.showCursor();
        }
        if (link_->channel()) {
            send(msg::ReleaseAll{});
            send(msg::Activate{false});
        }
        break;
    }
}

void AppState::sessionLockRequested() {
    // A screen locker takes the keyboard and the pointer, and gives up when it cannot: every
    // grab of this program goes at once. Nothing polls while driving: our own grabs on the
    // root window cannot be taken or broken by another client, so a lock or a password
    // prompt shows only through the lock's signals, and through a refused grab at the switch.
    if (recordingHotkey_)
        cancelHotkeyRecording();
    if (target_ == ControlTarget::remote)
        secureInputTurnedOn();
}

void AppState::secureInputTurnedOn() {
    setTarget(ControlTarget::local);
    setNotice(translated(noticeSecureInputReturned));
}

void AppState::onHotkey(HotkeyKind kind) {
    switch (kind) {
    case HotkeyKind::otherMac:
        if (controlMode() != ControlMode::peer)
            setTarget(ControlTarget::remote);
        break;
    case HotkeyKind::thisMac:
        setControlMode(ControlMode::thisMac);
        break;
    case HotkeyKind::separate:
        setControlMode(ControlMode::separate);
        break;
    }
}

void AppState::handle(const Message& message) {
    const auto inject = [this](const auto& input) {
        if (isBeingControlled_)
            injector_->handle(Message(input));
    };
    std::visit(Overloaded{
                   [this](const msg::Hello& hello) {
                       const QString name = PeerName::sanitized(hello.name);
                       if (!peer_ || peer_->name == name)
                           return;
                       PairedPeer renamed = *peer_;
                       renamed.name = name;
                       setPeerValue(renamed);
                       storePeer(renamed);
                   },
                   [this](const msg::Activate& activate) {
                       if (activate.on) {
                           setTarget(ControlTarget::local);
                           if (const std::optional<Point> pointer =
                                   services_.events.pointerLocation())
                               injector_->setCursor(*pointer);
                           setBeingControlled(true);
                       } else {
                           injector_->releaseAll();
                           const bool wasControlled = isBeingControlled_;
                           setBeingControlled(false);
                           // The user's input went back to the peer.
                           if (wasControlled)
                               offerClipboard();
                       }
                   },
                   [this](const msg::RequestRelease&) { setTarget(ControlTarget::local); },
                   [this](const msg::RequestControl&) { setTarget(ControlTarget::remote); },
                   [this](const msg::Unpair&) { setPeer(std::nullopt); },
                   [this](const msg::ReleaseAll&) { injector_->releaseAll(); },
                   [this](const msg::ClipboardOffer& m) { clipboardMessage(m); },
                   [this](const msg::ClipboardFetch& m) { clipboardMessage(m); },
                   [this](const msg::ClipboardChunk& m) { clipboardMessage(m); },
                   [this](const msg::ClipboardRefuse& m) { clipboardMessage(m); },
                   [](const msg::Extensions&) {},
                   [this](const msg::EdgeSide& m) {
                       // The peer's side seen from here is the opposite one; not sent back.
                       storeEdgeSide(EdgeSwitch::opposite(sideOf(m.side)));
                   },
                   [this](const msg::EdgeEnter& m) {
                       if (isBeingControlled_)
                           placePointerAtEdge(m.fraction, true);
                   },
                   [this](const msg::EdgeReturn& m) {
                       if (target_ != ControlTarget::remote || !edgeSwitching_)
                           return;
                       setTarget(ControlTarget::local);
                       placePointerAtEdge(m.fraction, false);
                   },
                   inject,
               },
               message);
}

void AppState::clipboardMessage(const Message& message) {
    if (clipboardSync_)
        clipboardSync_->handle(message);
}

void AppState::offerClipboard() {
    // Nothing leaves while a password field or a lock screen has the keyboard.
    if (clipboardSync_ && clipboardSharing_ && !secureInputOn())
        clipboardSync_->offer();
}

bool AppState::clipboardAvailable() const {
    return services_.clipboard && services_.clipboard->available();
}

void AppState::setClipboardSharing(bool enabled) {
    if (!clipboardSync_)
        return;
    services_.settings.setValue(clipboardSharingKey, enabled);
    clipboardSync_->setSharing(enabled);
    if (clipboardSharing_ == enabled)
        return;
    clipboardSharing_ = enabled;
    Q_EMIT clipboardSharingChanged();
}

bool AppState::notifications() const {
    return services_.settings.value(Notifications::settingsKey, true).toBool();
}

void AppState::setNotifications(bool enabled) {
    if (notifications() == enabled)
        return;
    services_.settings.setValue(Notifications::settingsKey, enabled);
    Q_EMIT notificationsChanged();
}

void AppState::setPrimarySelectionSharing(bool enabled) {
    if (!clipboardSync_)
        return;
    services_.settings.setValue(primarySelectionKey, enabled);
    clipboardSync_->setPrimary(enabled);
    if (primarySelectionSharing_ == enabled)
        return;
    primarySelectionSharing_ = enabled;
    Q_EMIT primarySelectionSharingChanged();
}

QString AppState::edgeSideName() const {
    return QLatin1String(sideNames[static_cast<std::size_t>(edgeSide_)]);
}

void AppState::setEdgeSwitching(bool enabled) {
    services_.settings.setValue(edgeSwitchingKey, enabled);
    if (edgeSwitching_ == enabled)
        return;
    edgeSwitching_ = enabled;
    Q_EMIT edgeSwitchingChanged();
    updateEdgeWatch();
}

void AppState::setEdgeSide(EdgeSwitch::Side side) {
    storeEdgeSide(side);
    send(msg::EdgeSide{wireSide(side)});
}

void AppState::setEdgeSide(const QString& side) {
    if (const std::optional<EdgeSwitch::Side> named = sideNamed(side))
        setEdgeSide(*named);
}

void AppState::storeEdgeSide(EdgeSwitch::Side side) {
    services_.settings.setValue(edgeSideKey,
                                QLatin1String(sideNames[static_cast<std::size_t>(side)]));
    if (edgeSide_ == side)
        return;
    edgeSide_ = side;
    Q_EMIT edgeSideChanged();
    updateEdgeWatch();
}

bool AppState::peerSpeaksEdge() const {
    return link_->peerSpeaks(QString::fromLatin1(MessageCodec::edgeSwitchExtension));
}

void AppState::updateEdgeWatch() {
    if (!edgeSwitch_)
        return;
    QString unavailable;
    if (!services_.edgeWatch || !services_.edgeWatch->available())
        unavailable = translated(edgeUnavailableDesktop);
    else if (linkState_ == LinkState::connected && !peerSpeaksEdge())
        unavailable = translated(edgeUnavailablePeer);
    if (unavailable != edgeUnavailable_) {
        edgeUnavailable_ = unavailable;
        Q_EMIT edgeSwitchingUnavailableChanged();
    }
    const bool usable = edgeUnavailable_.isEmpty() && edgeSwitching_ &&
                        linkState_ == LinkState::connected && peerSpeaksEdge();
    edgeSwitch_->setSide(usable ? std::optional(edgeSide_) : std::nullopt);
    if (!services_.edgeWatch || !services_.edgeWatch->available())
        return;
    // Out from here only while this machine has its own input.
    const bool watching = usable && target_ == ControlTarget::local && !isBeingControlled_;
    watchedSegments_ = watching ? edgeSwitch_->segments() : std::vector<EdgeSwitch::Segment>{};
    services_.edgeWatch->watch(watchedSegments_, edgeSide_);
}

void AppState::edgePushed(const EdgeWatch::Push& push) {
    if (!edgeSwitch_->side() || target_ != ControlTarget::local || isBeingControlled_)
        return;
    // Not every change of the monitors is announced (one made by hand without an output is
    // not): a push against an edge that is no longer the outer one lifts it.
    if (edgeSwitch_->segments() != watchedSegments_) {
        updateEdgeWatch();
        return;
    }
    const std::optional<double> fraction =
        edgeSwitch_->push(push.at, push.dx, push.dy, push.buttonHeld);
    // Secure input keeps the pointer here without a notice: the user did not ask to switch.
    if (!fraction || secureInputOn())
        return;
    setTarget(ControlTarget::remote);
    if (target_ == ControlTarget::remote)
        send(msg::EdgeEnter{*fraction});
}

void AppState::injectedMotion(Point cursor, double dx, double dy) {
    if (!isBeingControlled_ || !edgeSwitch_->side())
        return;
    const std::optional<double> fraction =
        edgeSwitch_->push(cursor, dx, dy, !injector_->buttonsDown().empty());
    if (fraction)
        send(msg::EdgeReturn{*fraction});
}

void AppState::placePointerAtEdge(double fraction, bool injected) {
    const std::optional<Point> at = edgeSwitch_->entryPoint(edgeSide_, fraction);
    if (!at)
        return;
    services_.events.warpPointer(*at);
    if (injected)
        injector_->setCursor(*at);
    // The motion that carried the pointer here is not a push back.
    edgeSwitch_->reset();
}

void AppState::connectionLost() {
    if (clipboardSync_)
        clipboardSync_->reset();
    setTarget(ControlTarget::local);
    if (isBeingControlled_) {
        injector_->releaseAll();
        setBeingControlled(false);
    }
}

// ---- Pairing ---------------------------------------------------------------------------

void AppState::peerLoaded(const std::optional<PairedPeer>& peer) {
    if (peerLoaded_)
        return;
    peerLoaded_ = true;
    // Paired while the keyring was still answering: that pairing is the newer one.
    if (!peer_) {
        adoptingStoredPeer_ = true;
        setPeer(peer, false);
        adoptingStoredPeer_ = false;
    }
    Q_EMIT peerLoadedChanged();
}

void AppState::storePeer(const std::optional<PairedPeer>& peer) {
    // Only the answer to the latest write tells what the keyring holds.
    const quint64 write = ++peerWrites_;
    QPointer<AppState> self(this);
    PairedPeer::save(services_.keychain, peer,
                     [self, write, stored = peer.has_value()](const std::optional<QString>& error) {
                         if (self && self->peerWrites_ == write)
                             self->peerStored(stored, error);
                     });
}

void AppState::peerStored(bool stored, const std::optional<QString>& error) {
    if (stored && error) {
        // The pairing still holds for this run; the user learns it will not survive a restart.
        // Paired, the panel shows the control section: the notice is where this is seen.
        setNotice(translated(errorStorePeer) + *error);
        return;
    }
    // Stored, or no peer left to store: an earlier failure no longer holds.
    if (notice_ && notice_->startsWith(translated(errorStorePeer)))
        setNotice(std::nullopt);
}

// A value that is not a port number is ignored: the default serves.
std::uint16_t AppState::portSetting(const QString& key, std::uint16_t fallback) const {
    const QVariant value = services_.settings.value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int port = value.toString().trimmed().toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : fallback;
}

// Entries that are not host names or addresses are skipped, never dialed.
PeerLink::KnownAddresses AppState::loadKnownAddresses(const QString& peerId) {
    QSettings& settings = services_.settings;
    settings.beginGroup(knownAddressesGroup);
    PeerLink::KnownAddresses known;
    if (settings.value(QStringLiteral("id")).toString() == peerId) {
        for (const QString& host : settings.value(QStringLiteral("hosts")).toStringList()) {
            if (PeerAddress::fromHost(host, 0) && !known.hosts.contains(host))
                known.hosts << host;
        }
        bool ok = false;
        const int port = settings.value(QStringLiteral("port")).toInt(&ok);
        known.port = ok && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    }
    settings.endGroup();
    return known;
}

void AppState::saveKnownAddresses(const std::optional<PeerLink::KnownAddresses>& known) {
    QSettings& settings = services_.settings;
    if (!known || !peer_) {
        settings.remove(knownAddressesGroup);
        return;
    }
    settings.beginGroup(knownAddressesGroup);
    settings.setValue(QStringLiteral("id"), peer_->id);
    settings.setValue(QStringLiteral("hosts"), known->hosts);
    settings.setValue(QStringLiteral("port"), static_cast<int>(known->port));
    settings.endGroup();
}

void AppState::setPeer(const std::optional<PairedPeer>& peer, bool store) {
    const bool samePeer = peer && peer_ && peer->id == peer_->id;
    setPeerValue(peer);
    if (store)
        storePeer(peer);
    link_->setPeer(peer);
    if (!peer)
        saveKnownAddresses(std::nullopt);
    else if (!samePeer)
        link_->setKnownAddresses(loadKnownAddresses(peer->id));
    if (peer) {
        cancelPairingCode();
        joiner_->stop();
        setJoining(false);
    } else {
        joiner_->startBrowsing();
    }
}

void AppState::showPairingCode() {
    cancelPairingCode();
    setPairingError(std::nullopt);

    auto host = std::make_unique<PairingHost>(services_.identity, services_.network,
                                              services_.discovery, intervals_.pairingCodeLifetime);
    host->setPreferredPort(pairingPortSetting_);
    QPointer<AppState> self(this);
    const PairingHost* hostKey = host.get();
    host->onPaired = [self, hostKey](const PairedPeer& peer) {
        if (!self)
            return;
        std::optional<QString> from;
        if (self->pairingHost_.get() == hostKey)
            from = self->pairingHost_->pairedFrom();
        self->pairingSucceeded(peer);
        // Where the joiner came from: the link can dial it there if discovery cannot.
        if (from && self->peer_ && self->peer_->id == peer.id &&
            self->link_->knownAddresses().hosts.isEmpty()) {
            const PeerLink::KnownAddresses known{{*from}, self->linkPort_};
            self->link_->setKnownAddresses(known);
            self->saveKnownAddresses(known);
            self->link_->connectNow();
        }
    };
    host->onExpired = [self] {
        if (self)
            self->cancelPairingCode();
    };
    host->onWithdrawn = [self] {
        if (!self)
            return;
        self->cancelPairingCode();
        self->setPairingError(translated(errorWithdrawn));
    };
    if (const std::optional<NetError> error = host->start()) {
        setPairingError(translated(errorPairingStart) + error->description);
        return;
    }
    pairingHost_ = std::move(host);
    setPairingCode(pairingHost_->code(), pairingHost_->expiresAt());
    pairingAddresses_ = services_.network.localAddresses();
    pairingPort_ = pairingHost_->port();
    Q_EMIT pairingAddressesChanged();
}

void AppState::cancelPairingCode() {
    if (pairingHost_) {
        pairingHost_->stop();
        // This may run inside one of the host's own reports: let it return first.
        pairingHost_.release()->deleteLater();
    }
    setPairingCode(std::nullopt, std::nullopt);
    if (!pairingAddresses_.isEmpty() || pairingPort_ != 0) {
        pairingAddresses_.clear();
        pairingPort_ = 0;
        Q_EMIT pairingAddressesChanged();
    }
}

void AppState::join(const QVariantMap& host, const QString& code) {
    joinHostWithId(host.value(QStringLiteral("id")).toString(), code);
}

void AppState::joinHostWithId(const QString& hostId, const QString& code) {
    const auto found =
        std::find_if(pairingHosts_.cbegin(), pairingHosts_.cend(),
                     [&](const PairingJoiner::Host& host) { return host.id == hostId; });
    if (found == pairingHosts_.cend())
        return;
    join(*found, code);
}

void AppState::join(const PairingJoiner::Host& host, const QString& code) {
    startJoin(code, [this, host, code](PairingJoiner::Completion completion) {
        joiningAddress_.reset();
        joiningHost_ = host.endpoint.host;
        // A link-local address is dialed through the interface it was seen on.
        if (joiningHost_->startsWith(QStringLiteral("fe80:"), Qt::CaseInsensitive) &&
            !joiningHost_->contains(QLatin1Char('%')) && host.endpoint.interfaceIndex >= 0)
            *joiningHost_ += QLatin1Char('%') + QString::number(host.endpoint.interfaceIndex);
        joiner_->join(host, PairingCode::normalize(code), std::move(completion));
    });
}

void AppState::joinAddress(const QString& text, const QString& code) {
    const std::variant<PeerAddress, PeerAddress::Problem> parsed = PeerAddress::parse(
        text, pairingPortSetting_ != 0 ? pairingPortSetting_ : defaultPairingPort);
    if (const auto* problem = std::get_if<PeerAddress::Problem>(&parsed)) {
        switch (*problem) {
        case PeerAddress::Problem::empty:
        case PeerAddress::Problem::malformed:
            setPairingError(translated(errorAddressMalformed));
            return;
        case PeerAddress::Problem::badPort:
            setPairingError(translated(errorAddressPort));
            return;
        case PeerAddress::Problem::missingScope:
            setPairingError(translated(errorAddressScope));
            return;
        }
        return;
    }
    const PeerAddress address = std::get<PeerAddress>(parsed);
    startJoin(code, [this, address, code](PairingJoiner::Completion completion) {
        joiningAddress_ = address;
        joiningHost_.reset();
        joiner_->joinAddress(address, PairingCode::normalize(code), std::move(completion));
    });
}

void AppState::startJoin(const QString& code,
                         const std::function<void(PairingJoiner::Completion)>& run) {
    if (!PairingCode::isValid(code)) {
        setPairingError(translated(errorInvalidCode));
        return;
    }
    setPairingError(std::nullopt);
    setJoining(true);
    QPointer<AppState> self(this);
    run([self](const PairingJoiner::Result& result) {
        if (self)
            self->joinFinished(result);
    });
}

void AppState::joinFinished(const PairingJoiner::Result& result) {
    // A late result of an attempt overtaken by the shown code's pairing changes nothing.
    if (peer_)
        return;
    setJoining(false);
    const std::optional<PeerAddress> address = std::exchange(joiningAddress_, std::nullopt);
    const std::optional<QString> found = std::exchange(joiningHost_, std::nullopt);
    std::visit(Overloaded{
                   [this, &address, &found](const PairedPeer& peer) {
                       pairingSucceeded(peer);
                       if (!peer_ || peer_->id != peer.id)
                           return;
                       // Paired by address: the link dials there too, as typed, since a name
                       // outlives the address it stands for. Paired with a host discovery
                       // found: its address, so the link need not wait to see it again.
                       std::optional<QString> host;
                       if (address)
                           host = address->host;
                       else if (found && !found->isEmpty() &&
                                link_->knownAddresses().hosts.isEmpty())
                           host = found;
                       if (host) {
                           const PeerLink::KnownAddresses known{{*host}, linkPort_};
                           link_->setKnownAddresses(known);
                           saveKnownAddresses(known);
                       }
                       link_->connectNow();
                   },
                   [this, &address](PairingJoiner::PairingError error) {
                       setPairingError(address ? addressErrorText(error, address->text())
                                               : errorText(error));
                   },
               },
               result);
}

void AppState::pairingSucceeded(const PairedPeer& peer) {
    setPairingError(std::nullopt);
    setPeer(peer);
    if (!launchAtLogin_)
        setLaunchAtLogin(true);
}

void AppState::unpair() {
    send(msg::Unpair{});
    // Gives the message time to leave before the link is stopped.
    QTimer::singleShot(milliseconds(intervals_.unpairDelay), this,
                       [this] { setPeer(std::nullopt); });
}

// ---- Permissions, launch at login, shortcuts ------------------------------------------------

void AppState::refreshPermissions() {
    setHasAccessibility(services_.events.accessibilityTrusted());
    setHasInputMonitoring(services_.events.listenEventAccess());
    if (!capture_->hasTap() && hasAccessibility_ && capture_->start())
        updateRefusedShortcuts(std::nullopt);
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
    if (!services_.events.listenEventAccess() && services_.openHelp)
        services_.openHelp(QStringLiteral("Privacy_ListenEvent"));
}

void AppState::setLaunchAtLogin(bool enabled) {
    QString error;
    const bool changed = enabled ? services_.loginItem.registerItem(&error)
                                 : services_.loginItem.unregisterItem(&error);
    if (!changed)
        setNotice(translated(noticeLaunchAtLoginFailed) + error);
    setLaunchAtLoginValue(services_.loginItem.isRegistered());
}

void AppState::loadHotkeys() {
    HotkeyTable table;
    for (const HotkeyKind kind : HotkeyKinds::allCases) {
        const QVariant value = services_.settings.value(settingsKey(kind));
        std::optional<Hotkey> hotkey;
        if (value.typeId() == QMetaType::QByteArray)
            hotkey = Hotkey::fromJson(value.toByteArray());
        else if (value.typeId() == QMetaType::QString)
            hotkey = Hotkey::fromJson(value.toString().toUtf8());
        table[kind] = hotkey.value_or(Hotkey::defaultFor(kind));
    }
    hotkeys_ = table;
}

void AppState::startHotkeyRecording(const QString& kind) {
    if (const std::optional<HotkeyKind> parsed = HotkeyKinds::fromRawValue(kind))
        startHotkeyRecording(*parsed);
}

void AppState::startHotkeyRecording(HotkeyKind kind) {
    if (!capture_->hasTap())
        return;
    setRecordingHotkey(kind);
    QPointer<AppState> self(this);
    capture_->setOnRecord([self, kind](std::optional<Hotkey> hotkey) {
        if (self)
            self->finishRecording(kind, hotkey);
    });
}

void AppState::cancelHotkeyRecording() {
    capture_->clearOnRecord();
    setRecordingHotkey(std::nullopt);
}

void AppState::finishRecording(HotkeyKind kind, const std::optional<Hotkey>& hotkey) {
    setRecordingHotkey(std::nullopt);
    if (!hotkey)
        return;
    const KeyLayoutTranslator layout = [this](std::uint16_t code) {
        return services_.events.keyLayoutName(code);
    };
    for (const auto& [other, existing] : hotkeys_) {
        if (other != kind && existing == *hotkey) {
            setNotice(hotkey->display(layout) + translated(noticeShortcutTaken));
            return;
        }
    }
    setNotice(std::nullopt);
    HotkeyTable table = hotkeys_;
    table[kind] = *hotkey;
    setHotkeys(table);
    services_.settings.setValue(settingsKey(kind), hotkey->toJson());
    services_.settings.sync();
    updateRefusedShortcuts(hotkey);
}

void AppState::updateRefusedShortcuts(const std::optional<Hotkey>& justRecorded) {
    const std::vector<Hotkey> refused = services_.events.refusedShortcuts();
    std::optional<Hotkey> shown;
    for (const Hotkey& hotkey : refused) {
        const bool isNew = std::find(refusedShortcuts_.cbegin(), refusedShortcuts_.cend(),
                                     hotkey) == refusedShortcuts_.cend();
        if (isNew || (justRecorded && *justRecorded == hotkey)) {
            shown = hotkey;
            break;
        }
    }
    refusedShortcuts_ = refused;
    if (shown) {
        const KeyLayoutTranslator layout = [this](std::uint16_t code) {
            return services_.events.keyLayoutName(code);
        };
        setNotice(shown->display(layout) + translated(noticeShortcutGrabbed));
    }
}

} // namespace tw
