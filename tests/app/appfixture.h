#pragma once

// One machine of an application-state test: its own settings file, keychain, login item,
// session lock and in-memory event services, sharing the in-memory discovery (one network)
// and real TLS on 127.0.0.1 with the other machine.

#include "app/appstate.h"
#include "core/clock.h"
#include "core/message.h"
#include "fakeclipboard.h"
#include "fakediscovery.h"
#include "fakeedgewatch.h"
#include "fakeeventservices.h"
#include "fakekeychain.h"
#include "fakeloginitem.h"
#include "fakepathmonitor.h"
#include "fakesessionlock.h"
#include "fakewakemonitor.h"
#include "input/inputinjector.h"
#include "link/pairedpeer.h"
#include "platform/net/tlsnetwork.h"

#include <QHostAddress>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace tw::test {

inline QByteArray sessionKey() {
    return QByteArray(32, '\x5a');
}

// Short intervals so that time-based rules are seen within test bounds.
inline AppState::Intervals fastIntervals() {
    AppState::Intervals intervals;
    intervals.permissionPoll = 0.05;
    intervals.unpairDelay = 0.3;
    intervals.pairingCodeLifetime = 120.0;
    intervals.joinTimeLimit = 10.0;
    intervals.link.tick = 0.1;
    intervals.link.silenceLimit = 2.0;
    intervals.link.attemptSpacing = 0.2;
    intervals.link.searchRestart = 10.0;
    intervals.link.retryDelay = 0.3;
    intervals.link.wakeDelay = 0.2;
    return intervals;
}

// The name of each message, for comparing what was sent in order.
inline QString nameOf(const Message& message) {
    return QString::fromLatin1(MessageCodec::caseKey(message));
}

class Machine {
  public:
    Machine(QString id, QString name, FakeDiscovery& discovery,
            AppState::Intervals intervals = fastIntervals())
        : identity{std::move(id), std::move(name)}, discovery_(discovery), intervals_(intervals),
          settings(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat) {
        events.pointer = Point{100, 100};
        events.displays = {Rect{0, 0, 1280, 800}};
    }

    // Stores a peer record before the state is built, as a previous run would have.
    void storePeer(const PairedPeer& peer) { PairedPeer::save(keychain, peer); }
    // What the keychain holds now (the fake answers at once).
    std::optional<PairedPeer> storedPeer() {
        std::optional<PairedPeer> stored;
        PairedPeer::load(keychain,
                         [&stored](const std::optional<PairedPeer>& peer) { stored = peer; });
        return stored;
    }

    AppState& start() {
        state = std::make_unique<AppState>(
            AppState::Services{
                identity, settings, keychain, realNetwork ? *realNetwork : network, discovery_,
                pathMonitor, wakeMonitor, realEvents ? *realEvents : events, clock, loginItem,
                realSessionLock ? *realSessionLock : sessionLock,
                [this](const QString& anchor) { helpOpened << anchor; },
                withClipboard ? &clipboard : nullptr, withEdgeWatch ? &edgeWatch : nullptr},
            intervals_);
        return *state;
    }

    // Records every message the link delivers, before the state handles it.
    void recordInbound() {
        auto original = state->link().onMessage;
        state->link().onMessage = [this, original](const Message& message) {
            if (!std::holds_alternative<msg::Hello>(message))
                inbound << nameOf(message);
            if (original)
                original(message);
        };
    }

    DeviceIdentity identity;
    QStringList inbound;
    QStringList helpOpened;

  private:
    QTemporaryDir dir_;
    FakeDiscovery& discovery_;
    AppState::Intervals intervals_;

  public:
    QSettings settings;
    FakeKeychain keychain;
    TlsNetwork network{QHostAddress(QHostAddress::LocalHost)};
    FakePathMonitor pathMonitor;
    FakeWakeMonitor wakeMonitor;
    FakeEventServices events;
    // Used in place of the loopback network when set.
    Network* realNetwork = nullptr;
    // Event services of a real display, used in place of the fake when set.
    EventServices* realEvents = nullptr;
    SteadyClock clock;
    FakeLoginItem loginItem;
    FakeSessionLock sessionLock;
    // Used in place of the fake lock when set.
    SessionLock* realSessionLock = nullptr;
    FakeClipboard clipboard;
    // Without it the machine has no clipboard and announces no extension.
    bool withClipboard = false;
    FakeEdgeWatch edgeWatch;
    // Without it the machine cannot see its pointer at the edge and announces no edge
    // switching.
    bool withEdgeWatch = false;
    std::unique_ptr<AppState> state;
};

} // namespace tw::test
