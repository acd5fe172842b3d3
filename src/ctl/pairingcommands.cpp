#include "pairingcommands.h"

#include "ctl.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace tw {

namespace {

using Exit = Ctl::Exit;
using Outcome = Ctl::Outcome;

constexpr double defaultJoinTimeout = 30.0;
constexpr double defaultUnpairTimeout = 5.0;
// A host that is not listed yet (discovery takes a moment) is waited for this long.
constexpr double hostLookupWait = 5.0;
// After the code's expiry, how long pair show still waits for the program to withdraw it.
constexpr double expiryGrace = 5.0;

// A host typed with a port, brackets, dots or colons is an address, not a listed host's name;
// a bare name stays a listed host's (give it a port to take it as an address).
bool looksLikeAddress(const QString& host) {
    return host.contains(u':') || host.contains(u'.') || host.startsWith(u'[');
}

Outcome paired(const control::PeerMap& peer) {
    return Outcome{Exit::ok,
                   QStringLiteral("Paired with %1.").arg(peer.value(QStringLiteral("name"))),
                   QJsonObject{{QStringLiteral("result"), QStringLiteral("paired")},
                               {QStringLiteral("peer"), CtlOutput::peerJson(peer)}}};
}

} // namespace

void PairingCommands::hosts() {
    const control::HostList hosts = ctl_.state().pairingHosts();
    if (ctl_.options().json) {
        ctl_.finish(Exit::ok, QString(),
                    QJsonObject{{QStringLiteral("pairingHosts"), CtlOutput::hostsJson(hosts)}});
        return;
    }
    QStringList lines;
    for (const control::HostEntry& host : hosts)
        lines << host.name + u'\t' + host.id;
    const QString none = ctl_.state().discoveryRunning()
                             ? QStringLiteral("No pairing hosts are listed.")
                             : QStringLiteral("No pairing hosts are listed. Discovery is not "
                                              "running.");
    ctl_.finish(Exit::ok, lines.isEmpty() ? none : lines.join(u'\n'));
}

void PairingCommands::show() {
    if (!ctl_.call(ctl_.program().showPairingCode()))
        return;
    const ControlSnapshot& state = ctl_.state();
    const QString code = state.pairingCode();
    if (code.isEmpty()) {
        const QString error = state.pairingError();
        ctl_.finish(Exit::failed,
                    error.isEmpty() ? QStringLiteral("No pairing code could be shown.") : error);
        return;
    }
    const qlonglong expiresAt = state.pairingExpiresAt();
    const QString errorBefore = state.pairingError();
    const QStringList addresses = state.pairingAddresses();
    const int port = state.pairingPort();
    const CtlOutput& output = ctl_.output();
    output.jsonLine(
        QJsonObject{{QStringLiteral("pairingCode"), code},
                    {QStringLiteral("pairingExpiresAt"), CtlOutput::timeJson(expiresAt)},
                    {QStringLiteral("pairingAddresses"), QJsonArray::fromStringList(addresses)},
                    {QStringLiteral("pairingPort"), port}});
    output.progress(
        QStringLiteral("Pairing code: %1 (%2)").arg(code, CtlOutput::expiryText(expiresAt)));
    output.progress(CtlOutput::addressesText(addresses, port));
    if (!ctl_.options().wait) {
        ctl_.finish(Exit::ok, QString());
        return;
    }
    output.progress(QStringLiteral("Waiting for the other computer to join..."));
    const double untilExpiry =
        static_cast<double>(expiresAt - QDateTime::currentMSecsSinceEpoch()) / 1000.0 + expiryGrace;
    ctl_.waitFor(
        [this, code, expiresAt, errorBefore]() -> std::optional<Outcome> {
            const ControlSnapshot& now = ctl_.state();
            if (const control::PeerMap peer = now.peer(); !peer.isEmpty())
                return paired(peer);
            if (now.pairingCode() == code)
                return std::nullopt;
            const QString error = now.pairingError();
            if (!error.isEmpty() && error != errorBefore)
                return Outcome{Exit::failed, error, {}};
            // The program withdraws the code on its own clock; a second of slack.
            if (QDateTime::currentMSecsSinceEpoch() >= expiresAt - 1000)
                return Outcome{Exit::timedOut, QStringLiteral("The pairing code expired."), {}};
            return Outcome{Exit::cancelled, QStringLiteral("The pairing code was withdrawn."), {}};
        },
        ctl_.options().timeout.value_or(std::max(untilExpiry, 1.0)),
        Outcome{Exit::timedOut,
                QStringLiteral("No pairing within the time limit; the code was withdrawn."),
                {}},
        [this] { ctl_.program().cancelPairingCode().waitForFinished(); });
}

void PairingCommands::join(const QString& host, const QString& code) {
    if (const control::PeerMap peer = ctl_.state().peer(); !peer.isEmpty()) {
        ctl_.finish(Exit::failed,
                    QStringLiteral("This computer is already paired with %1. Unpair it first.")
                        .arg(peer.value(QStringLiteral("name"))));
        return;
    }
    if (looksLikeAddress(host)) {
        joinAddress(host, code);
        return;
    }
    // The host by id, else by name; a name shared by several hosts needs the id. The outcome's
    // message carries the id found.
    const auto lookup = [this, host]() -> std::optional<Outcome> {
        QStringList named;
        for (const control::HostEntry& entry : ctl_.state().pairingHosts()) {
            if (entry.id == host)
                return Outcome{Exit::ok, host, {}};
            if (entry.name == host)
                named << entry.id;
        }
        if (named.size() == 1)
            return Outcome{Exit::ok, named.front(), {}};
        if (named.size() > 1) {
            return Outcome{Exit::failed,
                           QStringLiteral("Several pairing hosts are named \"%1\"; give the id "
                                          "(twinhollowctl hosts lists them).")
                               .arg(host),
                           {}};
        }
        return std::nullopt;
    };
    const auto joinWith = [this, code](const Outcome& found) {
        if (found.exit != Exit::ok) {
            ctl_.finish(found);
            return;
        }
        if (!ctl_.call(ctl_.program().join(found.message, code)))
            return;
        waitForJoin();
    };
    // Discovery may not yet list a host that has just begun to show its code.
    ctl_.waitFor(
        lookup, std::min(hostLookupWait, ctl_.options().timeout.value_or(hostLookupWait)),
        Outcome{Exit::failed,
                QStringLiteral("No pairing host \"%1\" is listed (twinhollowctl hosts lists them).")
                    .arg(host),
                {}},
        {}, joinWith);
}

void PairingCommands::joinAddress(const QString& address, const QString& code) {
    if (!ctl_.call(ctl_.program().joinAddress(address, code)))
        return;
    // A bad address or code is refused at once, without a join.
    const ControlSnapshot& state = ctl_.state();
    const QString error = state.pairingError();
    if (!state.isJoining() && state.peer().isEmpty() && !error.isEmpty()) {
        ctl_.finish(Exit::failed, error);
        return;
    }
    waitForJoin();
}

void PairingCommands::waitForJoin() {
    if (!ctl_.options().wait) {
        ctl_.finish(Exit::ok, QStringLiteral("Pairing requested."),
                    QJsonObject{{QStringLiteral("result"), QStringLiteral("requested")}});
        return;
    }
    ctl_.waitFor(
        [this]() -> std::optional<Outcome> {
            const ControlSnapshot& state = ctl_.state();
            if (const control::PeerMap peer = state.peer(); !peer.isEmpty())
                return paired(peer);
            if (state.isJoining())
                return std::nullopt;
            const QString error = state.pairingError();
            return Outcome{Exit::failed,
                           error.isEmpty() ? QStringLiteral("Pairing did not complete.") : error,
                           {}};
        },
        ctl_.options().timeout.value_or(defaultJoinTimeout),
        Outcome{Exit::timedOut, QStringLiteral("No pairing result within the time limit."), {}});
}

void PairingCommands::cancel() {
    const bool shown = !ctl_.state().pairingCode().isEmpty();
    if (!ctl_.call(ctl_.program().cancelPairingCode()))
        return;
    ctl_.finish(Exit::ok,
                shown ? QStringLiteral("Pairing code withdrawn.")
                      : QStringLiteral("No pairing code was shown."),
                QJsonObject{{QStringLiteral("result"),
                             shown ? QStringLiteral("cancelled") : QStringLiteral("none")}});
}

void PairingCommands::unpair() {
    const QString name = ctl_.state().peer().value(QStringLiteral("name"));
    if (!ctl_.call(ctl_.program().unpair()))
        return;
    if (!ctl_.options().wait) {
        ctl_.finish(Exit::ok, QString(),
                    QJsonObject{{QStringLiteral("result"), QStringLiteral("requested")}});
        return;
    }
    ctl_.waitFor(
        [this, name]() -> std::optional<Outcome> {
            if (ctl_.state().peer().isEmpty())
                return Outcome{Exit::ok, QStringLiteral("Unpaired from %1.").arg(name),
                               QJsonObject{{QStringLiteral("result"), QStringLiteral("unpaired")}}};
            return std::nullopt;
        },
        ctl_.options().timeout.value_or(defaultUnpairTimeout),
        Outcome{Exit::timedOut,
                QStringLiteral("The pairing was not removed within the time limit."),
                {}});
}

} // namespace tw
