#include "controlcoordinator.h"

#include "clipboardsync.h"
#include "notice.h"
#include "pairingmanager.h"
#include "shortcutsettings.h"

#include "core/peername.h"
#include "input/inputcapture.h"
#include "input/inputinjector.h"
#include "link/peerlink.h"

#include <QSettings>

namespace tw {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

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

} // namespace

ControlCoordinator::ControlCoordinator(Services services, QObject* parent)
    : QObject(parent), services_(services) {
    if (services_.clipboard) {
        PeerLink& link = services_.link;
        clipboardSharing_ = services_.settings.value(AppState::clipboardSharingKey, true).toBool();
        clipboardSync_ = std::make_unique<ClipboardSync>(
            *services_.clipboard, [&link](const Message& message) { return link.send(message); },
            [&link]() -> std::uint64_t {
                return link.channel() ? link.channel()->queuedBytes() : 0;
            });
        clipboardSync_->setSharing(clipboardSharing_);
        primarySelectionSharing_ =
            services_.settings.value(AppState::primarySelectionKey, false).toBool();
        clipboardSync_->setPrimary(primarySelectionSharing_);
        connect(clipboardSync_.get(), &ClipboardSync::offerRefused, &services_.notice,
                &Notice::set);
    }
    services_.capture.onHotkey = [this](HotkeyKind kind) { onHotkey(kind); };
    // An extension's message to a peer that did not announce it stays here.
    services_.capture.onMessage = [this](const Message& message) { services_.link.send(message); };
    services_.link.onStateChanged = [this](PeerLink::State state) {
        setLinkState(linkStateOf(state));
        if (state != PeerLink::State::connected)
            connectionLost();
    };
    services_.link.onMessage = [this](const Message& message) { handle(message); };
    // The peer started afresh on a new connection and no longer knows who had control.
    connect(&services_.link, &PeerLink::channelReplaced, this, &ControlCoordinator::connectionLost);
    services_.sessionLock.setOnLockRequested([this] { sessionLockRequested(); });
    // Where another window or a lock screen can take the grabs away (Wayland), a recording
    // ends as on Cancel and control comes back here as when secure entry turns on.
    services_.events.setOnRemoteGrabLost([this] {
        if (services_.shortcuts.recording())
            services_.shortcuts.cancelRecording();
        if (target_ == ControlTarget::remote)
            secureInputReturned();
    });
}

ControlCoordinator::~ControlCoordinator() {
    services_.sessionLock.setOnLockRequested({});
    services_.events.setOnRemoteGrabLost({});
    services_.capture.onHotkey = {};
    services_.capture.onMessage = {};
    services_.link.onStateChanged = {};
    services_.link.onMessage = {};
}

AppState::ControlMode ControlCoordinator::controlMode() const {
    switch (target_) {
    case ControlTarget::remote:
        return ControlMode::peer;
    case ControlTarget::local:
        return beingControlled_ ? ControlMode::thisMac : ControlMode::separate;
    }
    return ControlMode::separate;
}

bool ControlCoordinator::secureInputOn() {
    return services_.sessionLock.isLocked() || services_.events.secureInputEnabled();
}

void ControlCoordinator::setControlMode(ControlMode mode) {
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
        services_.link.send(msg::RequestControl{});
        break;
    case ControlMode::separate:
        setTarget(ControlTarget::local);
        if (beingControlled_)
            services_.link.send(msg::RequestRelease{});
        break;
    }
}

void ControlCoordinator::setTarget(ControlTarget target) {
    if (target == ControlTarget::remote) {
        if (linkState_ != LinkState::connected)
            return;
        if (!services_.capture.hasTap()) {
            services_.notice.set(AppState::translatedText(AppState::noticeNoAccessibility));
            return;
        }
        if (secureInputOn()) {
            services_.notice.set(AppState::translatedText(AppState::noticeSecureInput));
            return;
        }
    }
    if (target == target_)
        return;

    EventServices& events = services_.events;
    InputCapture& capture = services_.capture;
    switch (target) {
    case ControlTarget::remote: {
        capture.setParkedLocation(events.pointerLocation().value_or(Point{}));
        capture.setRemote(true);
        // A password prompt or a lock screen holding the keyboard or the pointer is secure
        // entry too: the grabs of remote mode are the moment that shows it.
        if (events.remoteGrabRefused()) {
            capture.setRemote(false);
            services_.notice.set(AppState::translatedText(AppState::noticeSecureInput));
            return;
        }
        setTargetValue(ControlTarget::remote);
        events.associateMouseAndCursor(false);
        events.hideCursor();
        // The shortcut's modifiers are still held: tell this machine that none is down.
        events.postModifierRelease();
        services_.notice.set(std::nullopt);
        services_.link.send(msg::Activate{true});
        offerClipboard();
        break;
    }
    case ControlTarget::local:
        setTargetValue(ControlTarget::local);
        if (capture.isRemote()) {
            capture.setRemote(false);
            events.associateMouseAndCursor(true);
            events.showCursor();
        }
        if (services_.link.channel()) {
            services_.link.send(msg::ReleaseAll{});
            services_.link.send(msg::Activate{false});
        }
        break;
    }
}

void ControlCoordinator::sessionLockRequested() {
    // A screen locker takes the keyboard and the pointer, and gives up when it cannot: every
    // grab of this program goes at once. Nothing polls while driving: our own grabs on the
    // root window cannot be taken or broken by another client, so a lock or a password
    // prompt shows only through the lock's signals, and through a refused grab at the switch.
    if (services_.shortcuts.recording())
        services_.shortcuts.cancelRecording();
    if (target_ == ControlTarget::remote)
        secureInputReturned();
}

void ControlCoordinator::secureInputReturned() {
    setTarget(ControlTarget::local);
    services_.notice.set(AppState::translatedText(AppState::noticeSecureInputReturned));
}

void ControlCoordinator::onHotkey(HotkeyKind kind) {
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

void ControlCoordinator::handle(const Message& message) {
    const auto inject = [this](const auto& input) {
        if (beingControlled_)
            services_.injector.handle(Message(input));
    };
    const auto clipboard = [this](const auto& m) {
        if (clipboardSync_)
            clipboardSync_->handle(Message(m));
    };
    const auto edge = [this](const auto& m) { Q_EMIT edgeMessage(Message(m)); };
    std::visit(Overloaded{
                   [this](const msg::Hello& hello) {
                       services_.pairing.renamePeer(PeerName::sanitized(hello.name));
                   },
                   [this](const msg::Activate& activate) { activated(activate.on); },
                   [this](const msg::RequestRelease&) { setTarget(ControlTarget::local); },
                   [this](const msg::RequestControl&) { setTarget(ControlTarget::remote); },
                   [this](const msg::Unpair&) { services_.pairing.setPeer(std::nullopt); },
                   [this](const msg::ReleaseAll&) { services_.injector.releaseAll(); },
                   [&clipboard](const msg::ClipboardOffer& m) { clipboard(m); },
                   [&clipboard](const msg::ClipboardFetch& m) { clipboard(m); },
                   [&clipboard](const msg::ClipboardChunk& m) { clipboard(m); },
                   [&clipboard](const msg::ClipboardRefuse& m) { clipboard(m); },
                   [](const msg::Extensions&) {},
                   [&edge](const msg::EdgeSide& m) { edge(m); },
                   [&edge](const msg::EdgeEnter& m) { edge(m); },
                   [&edge](const msg::EdgeReturn& m) { edge(m); },
                   inject,
               },
               message);
}

void ControlCoordinator::activated(bool on) {
    if (on) {
        setTarget(ControlTarget::local);
        if (const std::optional<Point> pointer = services_.events.pointerLocation())
            services_.injector.setCursor(*pointer);
        setBeingControlled(true);
        return;
    }
    services_.injector.releaseAll();
    const bool wasControlled = beingControlled_;
    setBeingControlled(false);
    // The user's input went back to the peer.
    if (wasControlled)
        offerClipboard();
}

void ControlCoordinator::offerClipboard() {
    // Nothing leaves while a password field or a lock screen has the keyboard.
    if (clipboardSync_ && clipboardSharing_ && !secureInputOn())
        clipboardSync_->offer();
}

void ControlCoordinator::setClipboardSharing(bool enabled) {
    if (!clipboardSync_)
        return;
    services_.settings.setValue(AppState::clipboardSharingKey, enabled);
    clipboardSync_->setSharing(enabled);
    if (clipboardSharing_ == enabled)
        return;
    clipboardSharing_ = enabled;
    Q_EMIT clipboardSharingChanged();
}

void ControlCoordinator::setPrimarySelectionSharing(bool enabled) {
    if (!clipboardSync_)
        return;
    services_.settings.setValue(AppState::primarySelectionKey, enabled);
    clipboardSync_->setPrimary(enabled);
    if (primarySelectionSharing_ == enabled)
        return;
    primarySelectionSharing_ = enabled;
    Q_EMIT primarySelectionSharingChanged();
}

void ControlCoordinator::connectionLost() {
    if (clipboardSync_)
        clipboardSync_->reset();
    setTarget(ControlTarget::local);
    if (beingControlled_) {
        services_.injector.releaseAll();
        setBeingControlled(false);
    }
}

void ControlCoordinator::setLinkState(LinkState state) {
    if (linkState_ == state)
        return;
    linkState_ = state;
    Q_EMIT linkStateChanged();
    Q_EMIT inputPlaceChanged();
}

void ControlCoordinator::setTargetValue(ControlTarget target) {
    if (target_ == target)
        return;
    const ControlMode before = controlMode();
    target_ = target;
    Q_EMIT targetChanged();
    if (controlMode() != before)
        Q_EMIT controlModeChanged();
    Q_EMIT inputPlaceChanged();
}

void ControlCoordinator::setBeingControlled(bool controlled) {
    if (beingControlled_ == controlled)
        return;
    const ControlMode before = controlMode();
    beingControlled_ = controlled;
    Q_EMIT isBeingControlledChanged();
    if (controlMode() != before)
        Q_EMIT controlModeChanged();
    Q_EMIT inputPlaceChanged();
}

} // namespace tw
