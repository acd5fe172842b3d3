#include "controlobject.h"

#include "controlstatemirror.h"

#include "app/appstate.h"
#include "core/logging.h"
#include "input/hotkey.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaEnum>

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace tw {

ControlObject::ControlObject(AppState& state, ControlStateMirror& mirror, QObject* parent)
    : QObject(parent), state_(state), mirror_(mirror) {}

bool ControlObject::callerAllowed() {
    if (!calledFromDBus())
        return true;
    const QString sender = message().service();
    if (allowedCallers_.contains(sender))
        return true;
    QDBusConnectionInterface* daemon = connection().interface();
    const QDBusReply<uint> uid = daemon ? daemon->serviceUid(sender) : QDBusReply<uint>();
    if (!uid.isValid() || uid.value() != ::getuid()) {
        qCWarning(lcControl).noquote() << "refused a caller of another user:" << sender;
        refuse(control::errors::accessDenied,
               QStringLiteral("Only programs of the user who runs Twinhollow may control it."));
        return false;
    }
    // Unique names are never reused on a bus, so the answer holds for the caller's lifetime.
    allowedCallers_.insert(sender);
    return true;
}

void ControlObject::refuse(const QString& name, const QString& text) {
    qCInfo(lcControl).noquote() << "refused:" << name;
    if (calledFromDBus())
        sendErrorReply(name, text);
}

bool ControlObject::refuseIfPaired() {
    if (!state_.isPaired())
        return false;
    refuse(control::errors::alreadyPaired,
           QStringLiteral("This computer is already paired with %1. Unpair it first.")
               .arg(state_.peerName()));
    return true;
}

void ControlObject::showPairingCode() {
    if (!callerAllowed() || refuseIfPaired())
        return;
    state_.showPairingCode();
    mirror_.flush();
}

void ControlObject::cancelPairingCode() {
    if (!callerAllowed())
        return;
    state_.cancelPairingCode();
    mirror_.flush();
}

void ControlObject::join(const QString& hostId, const QString& code) {
    if (!callerAllowed() || refuseIfPaired())
        return;
    const QList<PairingJoiner::Host>& hosts = state_.pairingHosts();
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
    mirror_.flush();
}

void ControlObject::joinAddress(const QString& address, const QString& code) {
    if (!callerAllowed() || refuseIfPaired())
        return;
    state_.joinAddress(address, code);
    mirror_.flush();
}

void ControlObject::unpair() {
    if (!callerAllowed())
        return;
    if (!state_.isPaired()) {
        refuse(control::errors::notPaired, QStringLiteral("This computer is not paired."));
        return;
    }
    state_.unpair();
    mirror_.flush();
}

void ControlObject::setControlMode(const QString& mode) {
    if (!callerAllowed())
        return;
    bool known = false;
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
    mirror_.flush();
}

void ControlObject::setLaunchAtLogin(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setLaunchAtLogin(enabled);
    mirror_.flush();
}

void ControlObject::setNotifications(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setNotifications(enabled);
    mirror_.flush();
}

void ControlObject::setClipboardSharing(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setClipboardSharing(enabled);
    mirror_.flush();
}

void ControlObject::setPrimarySelectionSharing(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setPrimarySelectionSharing(enabled);
    mirror_.flush();
}

void ControlObject::setEdgeSwitching(bool enabled) {
    if (!callerAllowed())
        return;
    state_.setEdgeSwitching(enabled);
    mirror_.flush();
}

void ControlObject::setEdgeSide(const QString& side) {
    if (!callerAllowed())
        return;
    state_.setEdgeSide(side);
    mirror_.flush();
}

void ControlObject::startHotkeyRecording(const QString& kind) {
    if (!callerAllowed())
        return;
    const std::optional<HotkeyKind> parsed = HotkeyKinds::fromRawValue(kind);
    if (!parsed) {
        refuse(control::errors::invalidArgument,
               QStringLiteral(
                   "Unknown shortcut \"%1\"; the shortcuts are otherMac, thisMac and separate.")
                   .arg(kind));
        return;
    }
    state_.startHotkeyRecording(*parsed);
    mirror_.flush();
}

void ControlObject::cancelHotkeyRecording() {
    if (!callerAllowed())
        return;
    state_.cancelHotkeyRecording();
    mirror_.flush();
}

void ControlObject::refreshPermissions() {
    if (!callerAllowed())
        return;
    state_.refreshPermissions();
    mirror_.flush();
}

void ControlObject::showPanel() {
    if (!callerAllowed())
        return;
    Q_EMIT showPanelRequested();
}

} // namespace tw
