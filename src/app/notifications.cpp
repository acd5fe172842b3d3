#include "notifications.h"

#include "appstate.h"
#include "translated.h"

#include <QSettings>

namespace tw {

namespace {

int milliseconds(double seconds) {
    return static_cast<int>(seconds * 1000.0);
}

} // namespace

Notifications::Notifications(AppState& state, Notifier& notifier, QSettings& settings,
                             QObject* parent)
    : Notifications(state, notifier, settings, Intervals{}, parent) {}

Notifications::Notifications(AppState& state, Notifier& notifier, QSettings& settings,
                             Intervals intervals, QObject* parent)
    : QObject(parent), state_(state), notifier_(notifier), settings_(settings),
      intervals_(intervals), hadPeer_(state.isPaired()) {
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(milliseconds(intervals_.settleAfter));
    lostTimer_.setSingleShot(true);
    lostTimer_.setInterval(milliseconds(intervals_.lostAfter));
    connect(&settleTimer_, &QTimer::timeout, this, &Notifications::settled);
    connect(&lostTimer_, &QTimer::timeout, this, &Notifications::lost);
    connect(&state_, &AppState::peerChanged, this, &Notifications::peerChanged);
    connect(&state_, &AppState::pairingErrorChanged, this, &Notifications::pairingErrorChanged);
    connect(&state_, &AppState::linkStateChanged, this, &Notifications::linkStateChanged);
    linkStateChanged();
}

void Notifications::peerChanged() {
    const bool paired = state_.isPaired();
    // The keyring answers the start-up's read after this is built: that peer is no news.
    if (state_.isAdoptingStoredPeer()) {
        hadPeer_ = paired;
        return;
    }
    if (paired && !hadPeer_) {
        // Pairing switches launch at login on right after the peer is adopted; look once the
        // pairing has finished.
        loginBeforePairing_ = state_.launchAtLogin();
        QTimer::singleShot(0, this, &Notifications::announcePaired);
    }
    if (!paired) {
        settleTimer_.stop();
        lostTimer_.stop();
        stable_ = false;
        lostShown_ = false;
    }
    hadPeer_ = paired;
}

void Notifications::announcePaired() {
    if (!state_.isPaired())
        return;
    const bool loginSwitchedOn = !loginBeforePairing_ && state_.launchAtLogin();
    show(Notifier::Topic::pairing,
         translated("tw::Notifications", textPaired).arg(state_.peerName()),
         loginSwitchedOn ? translated("tw::Notifications", textLoginOn) : QString());
}

void Notifications::pairingErrorChanged() {
    const QString error = state_.pairingErrorText();
    if (!error.isEmpty())
        show(Notifier::Topic::pairing, translated("tw::Notifications", textPairingFailed), error);
}

void Notifications::linkStateChanged() {
    switch (state_.linkState()) {
    case AppState::LinkState::connected:
        lostTimer_.stop();
        if (!settleTimer_.isActive() && !stable_)
            settleTimer_.start();
        return;
    case AppState::LinkState::unpaired:
        settleTimer_.stop();
        lostTimer_.stop();
        return;
    case AppState::LinkState::searching:
    case AppState::LinkState::connecting:
        settleTimer_.stop();
        if (stable_ && !lostTimer_.isActive())
            lostTimer_.start();
        return;
    }
}

void Notifications::settled() {
    if (state_.linkState() != AppState::LinkState::connected)
        return;
    stable_ = true;
    if (lostShown_) {
        lostShown_ = false;
        show(Notifier::Topic::link,
             translated("tw::Notifications", textBack).arg(state_.peerName()));
    }
}

void Notifications::lost() {
    if (!state_.isPaired() || state_.linkState() == AppState::LinkState::connected)
        return;
    stable_ = false;
    lostShown_ = true;
    show(Notifier::Topic::link, translated("tw::Notifications", textLost).arg(state_.peerName()),
         translated("tw::Notifications", textLostBody));
}

void Notifications::show(Notifier::Topic topic, const QString& summary, const QString& body) {
    if (!settings_.value(settingsKey, true).toBool())
        return;
    notifier_.show(topic, summary, body);
}

} // namespace tw
