#include "ctl.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <utility>

namespace tw {

namespace {

constexpr double defaultJoinTimeout = 30.0;
constexpr double defaultModeTimeout = 10.0;
constexpr double defaultUnpairTimeout = 5.0;
constexpr double defaultRecordTimeout = 60.0;
// A host that is not listed yet (discovery takes a moment) is waited for this long.
constexpr double hostLookupWait = 5.0;
// After the code's expiry, how long pair show still waits for the program to withdraw it.
constexpr double expiryGrace = 5.0;

const QString discoveryNotRunning = QStringLiteral("Discovery is not running.");

// A program from before the property has none: it says nothing about discovery then.
bool discoveryDown(const QVariantMap& state) {
    return !state.value(QStringLiteral("discoveryRunning"), true).toBool();
}

void write(std::FILE* stream, const QString& text) {
    if (text.isEmpty())
        return;
    const QByteArray bytes = (text.endsWith(u'\n') ? text : text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void writeJson(const QJsonObject& object) {
    write(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

QJsonValue textOrNull(const QVariant& value) {
    const QString text = value.toString();
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue peerJson(const QVariant& value) {
    const QVariantMap peer = value.toMap();
    if (peer.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("id"), peer.value(QStringLiteral("id")).toString()},
                       {QStringLiteral("name"), peer.value(QStringLiteral("name")).toString()}};
}

QJsonValue timeJson(const QVariant& value) {
    const qlonglong ms = value.toLongLong();
    if (ms == 0)
        return QJsonValue(QJsonValue::Null);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonArray hostsJson(const QVariant& value) {
    QJsonArray hosts;
    for (const QVariant& host : value.toList()) {
        const QVariantMap map = host.toMap();
        hosts.append(
            QJsonObject{{QStringLiteral("id"), map.value(QStringLiteral("id")).toString()},
                        {QStringLiteral("name"), map.value(QStringLiteral("name")).toString()}});
    }
    return hosts;
}

QJsonObject hotkeyJson(const QVariantMap& hotkey) {
    return QJsonObject{
        {QStringLiteral("keyCode"), hotkey.value(QStringLiteral("keyCode")).toInt()},
        {QStringLiteral("modifiers"), hotkey.value(QStringLiteral("modifiers")).toDouble()},
        {QStringLiteral("display"), hotkey.value(QStringLiteral("display")).toString()}};
}

QJsonObject hotkeysJson(const QVariant& value) {
    QJsonObject hotkeys;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        hotkeys.insert(it.key(), hotkeyJson(it.value().toMap()));
    return hotkeys;
}

QJsonValue propertyJson(const QString& name, const QVariant& value) {
    if (name == QLatin1String("peer"))
        return peerJson(value);
    if (name == QLatin1String("pairingExpiresAt"))
        return timeJson(value);
    if (name == QLatin1String("pairingHosts"))
        return hostsJson(value);
    if (name == QLatin1String("hotkeys"))
        return hotkeysJson(value);
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    return textOrNull(value);
}

QJsonObject stateJson(const QVariantMap& state) {
    QJsonObject object;
    for (auto it = state.cbegin(); it != state.cend(); ++it)
        object.insert(it.key(), propertyJson(it.key(), it.value()));
    return object;
}

QString peerText(const QVariant& value) {
    const QVariantMap peer = value.toMap();
    if (peer.isEmpty())
        return QStringLiteral("none");
    return peer.value(QStringLiteral("name")).toString() + QStringLiteral(" (") +
           peer.value(QStringLiteral("id")).toString() + u')';
}

QString modeText(const QString& mode) {
    if (mode == QLatin1String("thisMac"))
        return QStringLiteral("this (the other computer drives this one)");
    if (mode == QLatin1String("peer"))
        return QStringLiteral("other (this computer drives the other one)");
    return mode;
}

QString expiryText(qlonglong ms) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
    const qlonglong left =
        std::max<qlonglong>(0, (ms - QDateTime::currentMSecsSinceEpoch() + 500) / 1000);
    return QStringLiteral("expires at %1, in %2 s")
        .arg(at.toString(QStringLiteral("HH:mm:ss")))
        .arg(left);
}

QString hotkeysText(const QVariant& value, const QString& indent, const QString& separator) {
    QStringList lines;
    const QVariantMap map = value.toMap();
    for (const QString& kind :
         {QStringLiteral("otherMac"), QStringLiteral("thisMac"), QStringLiteral("separate")}) {
        if (map.contains(kind))
            lines << indent + kind + QStringLiteral(": ") +
                         map.value(kind).toMap().value(QStringLiteral("display")).toString();
    }
    return lines.join(separator);
}

// One property value for people, as watch prints it.
QString propertyText(const QString& name, const QVariant& value) {
    if (name == QLatin1String("peer"))
        return peerText(value);
    if (name == QLatin1String("pairingExpiresAt"))
        return value.toLongLong() == 0 ? QStringLiteral("none")
                                       : QDateTime::fromMSecsSinceEpoch(value.toLongLong())
                                             .toString(QStringLiteral("HH:mm:ss"));
    if (name == QLatin1String("pairingHosts")) {
        QStringList hosts;
        for (const QVariant& host : value.toList()) {
            const QVariantMap map = host.toMap();
            hosts << map.value(QStringLiteral("name")).toString() + QStringLiteral(" (") +
                         map.value(QStringLiteral("id")).toString() + u')';
        }
        return hosts.isEmpty() ? QStringLiteral("none") : hosts.join(QStringLiteral(", "));
    }
    if (name == QLatin1String("hotkeys"))
        return hotkeysText(value, QString(), QStringLiteral(", "));
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("none") : text;
}

// The interface's mode names for the client's words.
std::optional<QString> modeName(const QString& word) {
    if (word == QLatin1String("separate"))
        return word;
    if (word == QLatin1String("this") || word == QLatin1String("thisMac"))
        return QStringLiteral("thisMac");
    if (word == QLatin1String("other") || word == QLatin1String("peer"))
        return QStringLiteral("peer");
    return std::nullopt;
}

Ctl::Exit exitFor(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
        return Ctl::Exit::notRunning;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return Ctl::Exit::timedOut;
    case QDBusError::NoError:
    case QDBusError::NoNetwork:
    case QDBusError::InternalError:
    case QDBusError::Other:
    case QDBusError::Failed:
    case QDBusError::NoMemory:
    case QDBusError::BadAddress:
    case QDBusError::NotSupported:
    case QDBusError::LimitsExceeded:
    case QDBusError::AccessDenied:
    case QDBusError::NoServer:
    case QDBusError::AddressInUse:
    case QDBusError::InvalidArgs:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::PropertyReadOnly:
    case QDBusError::InvalidSignature:
    case QDBusError::InvalidService:
    case QDBusError::InvalidObjectPath:
    case QDBusError::InvalidInterface:
    case QDBusError::InvalidMember:
        return Ctl::Exit::failed;
    }
    return Ctl::Exit::failed;
}

QString errorText(const QDBusError& error) {
    switch (exitFor(error)) {
    case Ctl::Exit::notRunning:
        return QStringLiteral("Twinhollow is not running.");
    case Ctl::Exit::timedOut:
        return QStringLiteral("Twinhollow did not answer in time.");
    case Ctl::Exit::ok:
    case Ctl::Exit::usage:
    case Ctl::Exit::failed:
    case Ctl::Exit::cancelled:
        break;
    }
    return error.message().isEmpty() ? error.name() : error.message();
}

// Where a joiner that cannot discover this computer reaches it.
QString addressesText(const QStringList& addresses, int port) {
    if (port <= 0)
        return {};
    return QStringLiteral("Addresses: %1 (port %2)")
        .arg(addresses.isEmpty() ? QStringLiteral("none") : addresses.join(QStringLiteral(", ")))
        .arg(port);
}

// A host typed with a port, brackets, dots or colons is an address, not a listed host's name;
// a bare name stays a listed host's, as before (give it a port to take it as an address).
bool looksLikeAddress(const QString& host) {
    return host.contains(u':') || host.contains(u'.') || host.startsWith(u'[');
}

} // namespace

QString Ctl::helpText() {
    return QStringLiteral(
        "Usage: twinhollowctl [--json] [--no-wait] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
        "\n"
        "Controls the running Twinhollow on this user's session bus.\n"
        "\n"
        "Commands:\n"
        "  status                  peer, link state, mode, notices, permissions, shortcuts\n"
        "  hosts                   the pairing hosts listed on the network (name and id)\n"
        "  pair show               shows a pairing code and waits until paired, expired or\n"
        "                          cancelled (--no-wait: print the code and return)\n"
        "  pair join HOST CODE     pairs with a listed host, HOST by id or name; waits for\n"
        "                          the result (30 s unless --timeout)\n"
        "  pair join ADDRESS[:PORT] CODE\n"
        "                          pairs with a host given by address when discovery cannot\n"
        "                          see it: host.name, IPv4, IPv6 (fe80::1%eth0, [v6]:port);\n"
        "                          a bare name is a listed host unless a :PORT follows\n"
        "  pair cancel             withdraws the shown pairing code\n"
        "  mode separate|this|other\n"
        "                          each computer its own input | the other computer drives\n"
        "                          this one | this computer drives the other; waits until the\n"
        "                          mode is reached (10 s unless --timeout)\n"
        "  unpair                  forgets the pairing on both computers\n"
        "  login on|off            launch at login\n"
        "  notifications on|off    desktop notifications of pairing and the link\n"
        "  clipboard on|off        clipboard sharing with the other computer\n"
        "  edge on|off             control moves when the pointer is pushed past the edge\n"
        "  edge left|right|above|below\n"
        "                          where the other computer stands (the other computer\n"
        "                          takes the opposite side)\n"
        "  shortcut record otherMac|thisMac|separate\n"
        "                          records a new shortcut from the next key combination\n"
        "  shortcut cancel         stops recording\n"
        "  panel                   shows the panel of the tray icon\n"
        "  watch                   prints each change as it happens (until interrupted, or\n"
        "                          for --timeout seconds)\n"
        "\n"
        "Options:\n"
        "  --json                  output for scripts: one JSON object per line\n"
        "  --no-wait               return once the request is made\n"
        "  --timeout SECONDS       bound of a wait\n"
        "  -h, --help              this text\n"
        "  --version               the version\n"
        "\n"
        "Exit codes:\n"
        "  0  success\n"
        "  1  usage error\n"
        "  2  Twinhollow is not running (or stopped meanwhile)\n"
        "  3  refused or failed; the reason is on standard error\n"
        "  4  timed out, or the pairing code expired\n"
        "  5  cancelled: the pairing code or the recording was withdrawn elsewhere, or the\n"
        "     command was interrupted (which withdraws the code or recording it started)\n");
}

Ctl::Ctl(QDBusConnection bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)), client_(bus_, 15000) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &Ctl::onDeadline);
    connect(&interrupts_, &InterruptWatcher::interrupted, this, &Ctl::onInterrupt);
    connect(&client_, &ControlClient::changed, this, &Ctl::evaluate);
}

void Ctl::start() {
    QTimer::singleShot(0, this, &Ctl::run);
}

void Ctl::run() {
    const QStringList& args = options_.command;
    const QString command = args.value(0);
    const qsizetype count = args.size();
    // Usage is checked before the bus is touched, so a typo never reaches the program.
    const auto expect = [&](qsizetype n) {
        if (count == n)
            return true;
        usage(
            QStringLiteral("Wrong number of arguments for \"%1\".").arg(args.mid(0, 2).join(u' ')));
        return false;
    };
    std::function<void()> action;
    if (command == QLatin1String("status")) {
        if (expect(1))
            action = [this] { status(); };
    } else if (command == QLatin1String("hosts")) {
        if (expect(1))
            action = [this] { hosts(); };
    } else if (command == QLatin1String("pair")) {
        const QString sub = args.value(1);
        if (sub == QLatin1String("show")) {
            if (expect(2))
                action = [this] { pairShow(); };
        } else if (sub == QLatin1String("join")) {
            if (expect(4))
                action = [this, args] { pairJoin(args.at(2), args.at(3)); };
        } else if (sub == QLatin1String("cancel")) {
            if (expect(2))
                action = [this] { pairCancel(); };
        } else {
            usage(QStringLiteral("pair takes show, join HOST CODE or cancel."));
        }
    } else if (command == QLatin1String("mode")) {
        if (expect(2)) {
            if (modeName(args.at(1)))
                action = [this, args] { mode(args.at(1)); };
            else
                usage(QStringLiteral("mode takes separate, this or other."));
        }
    } else if (command == QLatin1String("unpair")) {
        if (expect(1))
            action = [this] { unpair(); };
    } else if (command == QLatin1String("login")) {
        if (expect(2)) {
            if (args.at(1) == QLatin1String("on") || args.at(1) == QLatin1String("off"))
                action = [this, on = args.at(1) == QLatin1String("on")] { login(on); };
            else
                usage(QStringLiteral("login takes on or off."));
        }
    } else if (command == QLatin1String("notifications")) {
        if (expect(2)) {
            if (args.at(1) == QLatin1String("on") || args.at(1) == QLatin1String("off"))
                action = [this, on = args.at(1) == QLatin1String("on")] { notifications(on); };
            else
                usage(QStringLiteral("notifications takes on or off."));
        }
    } else if (command == QLatin1String("clipboard")) {
        if (expect(2)) {
            if (args.at(1) == QLatin1String("on") || args.at(1) == QLatin1String("off"))
                action = [this, on = args.at(1) == QLatin1String("on")] { clipboard(on); };
            else
                usage(QStringLiteral("clipboard takes on or off."));
        }
    } else if (command == QLatin1String("edge")) {
        static const QStringList sides{QStringLiteral("left"), QStringLiteral("right"),
                                       QStringLiteral("above"), QStringLiteral("below")};
        if (expect(2)) {
            if (args.at(1) == QLatin1String("on") || args.at(1) == QLatin1String("off"))
                action = [this, on = args.at(1) == QLatin1String("on")] { edgeSwitching(on); };
            else if (sides.contains(args.at(1)))
                action = [this, side = args.at(1)] { edgeSide(side); };
            else
                usage(QStringLiteral("edge takes on, off, left, right, above or below."));
        }
    } else if (command == QLatin1String("shortcut")) {
        const QString sub = args.value(1);
        if (sub == QLatin1String("record") && count == 3) {
            action = [this, kind = args.at(2)] { shortcutRecord(kind); };
        } else if (sub == QLatin1String("cancel") && count == 2) {
            action = [this] { shortcutCancel(); };
        } else {
            usage(QStringLiteral("shortcut takes record otherMac|thisMac|separate, or cancel."));
        }
    } else if (command == QLatin1String("panel")) {
        if (expect(1))
            action = [this] { panel(); };
    } else if (command == QLatin1String("watch")) {
        if (expect(1))
            action = [this] { watch(); };
    } else if (command.isEmpty()) {
        usage(QStringLiteral("No command given."));
    } else {
        usage(QStringLiteral("Unknown command \"%1\".").arg(command));
    }
    if (!action)
        return;

    QDBusError error;
    if (!client_.open(&error)) {
        finish(exitFor(error), errorText(error));
        return;
    }
    connect(&client_, &ControlClient::gone, this,
            [this] { finish(Exit::notRunning, QStringLiteral("Twinhollow stopped.")); });
    action();
}

// ---- Commands -------------------------------------------------------------------------------

void Ctl::status() {
    const QVariantMap& s = client_.state();
    if (options_.json) {
        finish(Exit::ok, QString(), stateJson(s));
        return;
    }
    QStringList lines;
    lines << QStringLiteral("Computer: ") + client_.text(QStringLiteral("computerName"));
    lines << QStringLiteral("Peer: ") +
                 (s.value(QStringLiteral("peerLoaded"), true).toBool()
                      ? peerText(s.value(QStringLiteral("peer")))
                      : QStringLiteral("waiting for the keyring to be unlocked"));
    lines << QStringLiteral("Link: ") + client_.text(QStringLiteral("linkState"));
    if (discoveryDown(s))
        lines << discoveryNotRunning;
    lines << QStringLiteral("Mode: ") + modeText(client_.text(QStringLiteral("controlMode")));
    if (!client_.text(QStringLiteral("notice")).isEmpty())
        lines << QStringLiteral("Notice: ") + client_.text(QStringLiteral("notice"));
    if (!client_.text(QStringLiteral("pairingCode")).isEmpty())
        lines << QStringLiteral("Pairing code: ") + client_.text(QStringLiteral("pairingCode")) +
                     QStringLiteral(" (") +
                     expiryText(s.value(QStringLiteral("pairingExpiresAt")).toLongLong()) + u')';
    if (!client_.text(QStringLiteral("pairingCode")).isEmpty())
        lines << addressesText(s.value(QStringLiteral("pairingAddresses")).toStringList(),
                               s.value(QStringLiteral("pairingPort")).toInt());
    if (client_.flag(QStringLiteral("isJoining")))
        lines << QStringLiteral("Joining: yes");
    if (!client_.text(QStringLiteral("pairingError")).isEmpty())
        lines << QStringLiteral("Pairing error: ") + client_.text(QStringLiteral("pairingError"));
    const auto granted = [this](const char* property) {
        return client_.flag(QString::fromLatin1(property)) ? QStringLiteral("granted")
                                                           : QStringLiteral("not granted");
    };
    lines << QStringLiteral("Accessibility: ") + granted("hasAccessibility");
    lines << QStringLiteral("Input Monitoring: ") + granted("hasInputMonitoring");
    lines << QStringLiteral("Launch at login: ") + (client_.flag(QStringLiteral("launchAtLogin"))
                                                        ? QStringLiteral("on")
                                                        : QStringLiteral("off"));
    lines << QStringLiteral("Notifications: ") + (client_.flag(QStringLiteral("notifications"))
                                                      ? QStringLiteral("on")
                                                      : QStringLiteral("off"));
    lines << QStringLiteral("Clipboard sharing: ") +
                 (!client_.flag(QStringLiteral("clipboardAvailable"))
                      ? QStringLiteral("unavailable on this desktop")
                  : client_.flag(QStringLiteral("clipboardSharing")) ? QStringLiteral("on")
                                                                     : QStringLiteral("off"));
    {
        const QString unavailable = client_.text(QStringLiteral("edgeSwitchingUnavailable"));
        lines << QStringLiteral("Edge switching: ") +
                     (!unavailable.isEmpty() ? QStringLiteral("unavailable: ") + unavailable
                      : client_.flag(QStringLiteral("edgeSwitching"))
                          ? QStringLiteral("on, other computer ") +
                                client_.text(QStringLiteral("edgeSide"))
                          : QStringLiteral("off"));
    }
    lines << QStringLiteral("Shortcuts:");
    lines << hotkeysText(s.value(QStringLiteral("hotkeys")), QStringLiteral("  "),
                         QStringLiteral("\n"));
    if (!client_.text(QStringLiteral("recordingHotkey")).isEmpty())
        lines << QStringLiteral("Recording: ") + client_.text(QStringLiteral("recordingHotkey"));
    finish(Exit::ok, lines.join(u'\n'));
}

void Ctl::hosts() {
    const QVariantList hosts = client_.state().value(QStringLiteral("pairingHosts")).toList();
    if (options_.json) {
        finish(Exit::ok, QString(),
               QJsonObject{{QStringLiteral("pairingHosts"), hostsJson(hosts)}});
        return;
    }
    QStringList lines;
    for (const QVariant& host : hosts) {
        const QVariantMap map = host.toMap();
        lines << map.value(QStringLiteral("name")).toString() + u'\t' +
                     map.value(QStringLiteral("id")).toString();
    }
    finish(Exit::ok, lines.isEmpty() ? (discoveryDown(client_.state())
                                            ? QStringLiteral("No pairing hosts are listed. ") +
                                                  discoveryNotRunning
                                            : QStringLiteral("No pairing hosts are listed."))
                                     : lines.join(u'\n'));
}

void Ctl::pairShow() {
    if (!call(QStringLiteral("showPairingCode")))
        return;
    const QString code = client_.text(QStringLiteral("pairingCode"));
    if (code.isEmpty()) {
        const QString error = client_.text(QStringLiteral("pairingError"));
        finish(Exit::failed,
               error.isEmpty() ? QStringLiteral("No pairing code could be shown.") : error);
        return;
    }
    const qlonglong expiresAt =
        client_.state().value(QStringLiteral("pairingExpiresAt")).toLongLong();
    const QString errorBefore = client_.text(QStringLiteral("pairingError"));
    const QStringList addresses =
        client_.state().value(QStringLiteral("pairingAddresses")).toStringList();
    const int port = client_.state().value(QStringLiteral("pairingPort")).toInt();
    if (options_.json) {
        writeJson(
            QJsonObject{{QStringLiteral("pairingCode"), code},
                        {QStringLiteral("pairingExpiresAt"), timeJson(expiresAt)},
                        {QStringLiteral("pairingAddresses"), QJsonArray::fromStringList(addresses)},
                        {QStringLiteral("pairingPort"), port}});
    } else {
        write(stdout, QStringLiteral("Pairing code: %1 (%2)").arg(code, expiryText(expiresAt)));
        write(stdout, addressesText(addresses, port));
    }
    if (!options_.wait) {
        finish(Exit::ok, QString());
        return;
    }
    if (!options_.json)
        write(stdout, QStringLiteral("Waiting for the other computer to join..."));
    const double untilExpiry =
        static_cast<double>(expiresAt - QDateTime::currentMSecsSinceEpoch()) / 1000.0 + expiryGrace;
    waitFor(
        [this, code, expiresAt, errorBefore]() -> std::optional<Outcome> {
            const QVariantMap peer = client_.state().value(QStringLiteral("peer")).toMap();
            if (!peer.isEmpty()) {
                return Outcome{Exit::ok,
                               QStringLiteral("Paired with %1.")
                                   .arg(peer.value(QStringLiteral("name")).toString()),
                               QJsonObject{{QStringLiteral("result"), QStringLiteral("paired")},
                                           {QStringLiteral("peer"), peerJson(peer)}}};
            }
            if (client_.text(QStringLiteral("pairingCode")) == code)
                return std::nullopt;
            const QString error = client_.text(QStringLiteral("pairingError"));
            if (!error.isEmpty() && error != errorBefore)
                return Outcome{Exit::failed, error, {}};
            // The program withdraws the code on its own clock; a second of slack.
            if (QDateTime::currentMSecsSinceEpoch() >= expiresAt - 1000)
                return Outcome{Exit::timedOut, QStringLiteral("The pairing code expired."), {}};
            return Outcome{Exit::cancelled, QStringLiteral("The pairing code was withdrawn."), {}};
        },
        options_.timeout.value_or(std::max(untilExpiry, 1.0)),
        Outcome{Exit::timedOut,
                QStringLiteral("No pairing within the time limit; the code was withdrawn."),
                {}},
        [this] { client_.call(QStringLiteral("cancelPairingCode")); });
}

void Ctl::pairJoin(const QString& host, const QString& code) {
    const QVariantMap peer = client_.state().value(QStringLiteral("peer")).toMap();
    if (!peer.isEmpty()) {
        finish(Exit::failed,
               QStringLiteral("This computer is already paired with %1. Unpair it first.")
                   .arg(peer.value(QStringLiteral("name")).toString()));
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
        for (const QVariant& entry :
             client_.state().value(QStringLiteral("pairingHosts")).toList()) {
            const QVariantMap map = entry.toMap();
            if (map.value(QStringLiteral("id")).toString() == host)
                return Outcome{Exit::ok, host, {}};
            if (map.value(QStringLiteral("name")).toString() == host)
                named << map.value(QStringLiteral("id")).toString();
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
            finish(found);
            return;
        }
        if (!call(QStringLiteral("join"), {found.message, code}))
            return;
        waitForJoin();
    };
    // Discovery may not yet list a host that has just begun to show its code.
    waitFor(
        lookup, std::min(hostLookupWait, options_.timeout.value_or(hostLookupWait)),
        Outcome{Exit::failed,
                QStringLiteral("No pairing host \"%1\" is listed (twinhollowctl hosts lists them).")
                    .arg(host),
                {}},
        {}, joinWith);
}

void Ctl::joinAddress(const QString& address, const QString& code) {
    if (!call(QStringLiteral("joinAddress"), {address, code}))
        return;
    // A bad address or code is refused at once, without a join.
    const QString error = client_.text(QStringLiteral("pairingError"));
    if (!client_.flag(QStringLiteral("isJoining")) &&
        client_.state().value(QStringLiteral("peer")).toMap().isEmpty() && !error.isEmpty()) {
        finish(Exit::failed, error);
        return;
    }
    waitForJoin();
}

void Ctl::waitForJoin() {
    if (!options_.wait) {
        finish(Exit::ok, QStringLiteral("Pairing requested."),
               QJsonObject{{QStringLiteral("result"), QStringLiteral("requested")}});
        return;
    }
    {
        waitFor(
            [this]() -> std::optional<Outcome> {
                const QVariantMap paired = client_.state().value(QStringLiteral("peer")).toMap();
                if (!paired.isEmpty()) {
                    return Outcome{Exit::ok,
                                   QStringLiteral("Paired with %1.")
                                       .arg(paired.value(QStringLiteral("name")).toString()),
                                   QJsonObject{{QStringLiteral("result"), QStringLiteral("paired")},
                                               {QStringLiteral("peer"), peerJson(paired)}}};
                }
                if (client_.flag(QStringLiteral("isJoining")))
                    return std::nullopt;
                const QString error = client_.text(QStringLiteral("pairingError"));
                return Outcome{Exit::failed,
                               error.isEmpty() ? QStringLiteral("Pairing did not complete.")
                                               : error,
                               {}};
            },
            options_.timeout.value_or(defaultJoinTimeout),
            Outcome{
                Exit::timedOut, QStringLiteral("No pairing result within the time limit."), {}});
    }
}

void Ctl::pairCancel() {
    const bool shown = !client_.text(QStringLiteral("pairingCode")).isEmpty();
    if (!call(QStringLiteral("cancelPairingCode")))
        return;
    finish(Exit::ok,
           shown ? QStringLiteral("Pairing code withdrawn.")
                 : QStringLiteral("No pairing code was shown."),
           QJsonObject{{QStringLiteral("result"),
                        shown ? QStringLiteral("cancelled") : QStringLiteral("none")}});
}

void Ctl::mode(const QString& word) {
    const QString wanted = *modeName(word);
    if (!call(QStringLiteral("setControlMode"), {wanted}))
        return;
    const auto reached = [this, wanted]() -> std::optional<Outcome> {
        if (client_.text(QStringLiteral("controlMode")) == wanted)
            return Outcome{Exit::ok, QStringLiteral("Mode: ") + modeText(wanted),
                           QJsonObject{{QStringLiteral("controlMode"), wanted}}};
        return std::nullopt;
    };
    if (std::optional<Outcome> done = reached()) {
        finish(*done);
        return;
    }
    // The checks of a switch, in the program's order: the link, then what the notice says.
    if (wanted != QLatin1String("separate") &&
        client_.text(QStringLiteral("linkState")) != QLatin1String("connected")) {
        finish(Exit::failed, QStringLiteral("The other computer is not connected."));
        return;
    }
    if (wanted == QLatin1String("peer")) {
        const QString notice = client_.text(QStringLiteral("notice"));
        finish(Exit::failed,
               notice.isEmpty() ? QStringLiteral("The mode did not change.") : notice);
        return;
    }
    // this and separate are answered by the other computer.
    if (!options_.wait) {
        finish(Exit::ok, QStringLiteral("Requested mode: ") + modeText(wanted),
               QJsonObject{{QStringLiteral("requested"), wanted}});
        return;
    }
    waitFor(reached, options_.timeout.value_or(defaultModeTimeout),
            Outcome{Exit::timedOut,
                    QStringLiteral("The other computer did not switch within the time limit."),
                    {}});
}

void Ctl::unpair() {
    const QString name = client_.state()
                             .value(QStringLiteral("peer"))
                             .toMap()
                             .value(QStringLiteral("name"))
                             .toString();
    if (!call(QStringLiteral("unpair")))
        return;
    const auto done = [this, name]() -> std::optional<Outcome> {
        if (client_.state().value(QStringLiteral("peer")).toMap().isEmpty())
            return Outcome{Exit::ok, QStringLiteral("Unpaired from %1.").arg(name),
                           QJsonObject{{QStringLiteral("result"), QStringLiteral("unpaired")}}};
        return std::nullopt;
    };
    if (!options_.wait) {
        finish(Exit::ok, QString(),
               QJsonObject{{QStringLiteral("result"), QStringLiteral("requested")}});
        return;
    }
    waitFor(done, options_.timeout.value_or(defaultUnpairTimeout),
            Outcome{Exit::timedOut,
                    QStringLiteral("The pairing was not removed within the time limit."),
                    {}});
}

void Ctl::login(bool enabled) {
    if (!call(QStringLiteral("setLaunchAtLogin"), {enabled}))
        return;
    if (client_.flag(QStringLiteral("launchAtLogin")) != enabled) {
        const QString notice = client_.text(QStringLiteral("notice"));
        finish(Exit::failed,
               notice.isEmpty() ? QStringLiteral("Launch at login did not change.") : notice);
        return;
    }
    finish(Exit::ok,
           QStringLiteral("Launch at login: ") +
               (enabled ? QStringLiteral("on") : QStringLiteral("off")),
           QJsonObject{{QStringLiteral("launchAtLogin"), enabled}});
}

void Ctl::notifications(bool enabled) {
    if (!call(QStringLiteral("setNotifications"), {enabled}))
        return;
    if (client_.flag(QStringLiteral("notifications")) != enabled) {
        finish(Exit::failed, QStringLiteral("Notifications did not change."));
        return;
    }
    finish(Exit::ok,
           QStringLiteral("Notifications: ") +
               (enabled ? QStringLiteral("on") : QStringLiteral("off")),
           QJsonObject{{QStringLiteral("notifications"), enabled}});
}

void Ctl::clipboard(bool enabled) {
    if (!call(QStringLiteral("setClipboardSharing"), {enabled}))
        return;
    if (client_.flag(QStringLiteral("clipboardSharing")) != enabled) {
        finish(Exit::failed, QStringLiteral("Clipboard sharing did not change."));
        return;
    }
    finish(Exit::ok,
           QStringLiteral("Clipboard sharing: ") +
               (enabled ? QStringLiteral("on") : QStringLiteral("off")),
           QJsonObject{{QStringLiteral("clipboardSharing"), enabled}});
}

bool Ctl::edgeAvailable() {
    const QString unavailable = client_.text(QStringLiteral("edgeSwitchingUnavailable"));
    if (unavailable.isEmpty())
        return true;
    finish(Exit::failed, QStringLiteral("Edge switching is unavailable: ") + unavailable);
    return false;
}

void Ctl::edgeSwitching(bool enabled) {
    if (!edgeAvailable() || !call(QStringLiteral("setEdgeSwitching"), {enabled}))
        return;
    if (client_.flag(QStringLiteral("edgeSwitching")) != enabled) {
        finish(Exit::failed, QStringLiteral("Edge switching did not change."));
        return;
    }
    finish(Exit::ok,
           QStringLiteral("Edge switching: ") +
               (enabled ? QStringLiteral("on") : QStringLiteral("off")),
           QJsonObject{{QStringLiteral("edgeSwitching"), enabled}});
}

void Ctl::edgeSide(const QString& side) {
    if (!edgeAvailable() || !call(QStringLiteral("setEdgeSide"), {side}))
        return;
    if (client_.text(QStringLiteral("edgeSide")) != side) {
        finish(Exit::failed, QStringLiteral("The side did not change."));
        return;
    }
    finish(Exit::ok, QStringLiteral("Other computer: ") + side,
           QJsonObject{{QStringLiteral("edgeSide"), side}});
}

void Ctl::shortcutRecord(const QString& kind) {
    const QVariantMap before = client_.state().value(QStringLiteral("hotkeys")).toMap();
    const QString noticeBefore = client_.text(QStringLiteral("notice"));
    // What the recording ended with, once it is no longer under way.
    const auto ended = [this, kind, before, noticeBefore]() -> Outcome {
        const QVariantMap hotkeys = client_.state().value(QStringLiteral("hotkeys")).toMap();
        const QString notice = client_.text(QStringLiteral("notice"));
        if (hotkeys.value(kind) != before.value(kind) ||
            (notice.isEmpty() && !noticeBefore.isEmpty())) {
            const QVariantMap hotkey = hotkeys.value(kind).toMap();
            QJsonObject json = hotkeyJson(hotkey);
            json.insert(QStringLiteral("kind"), kind);
            return Outcome{Exit::ok,
                           kind + QStringLiteral(": ") +
                               hotkey.value(QStringLiteral("display")).toString(),
                           json};
        }
        if (!notice.isEmpty() && notice != noticeBefore)
            return Outcome{Exit::failed, notice, {}};
        return Outcome{Exit::cancelled, QStringLiteral("Recording was cancelled."), {}};
    };
    if (!call(QStringLiteral("startHotkeyRecording"), {kind}))
        return;
    if (client_.text(QStringLiteral("recordingHotkey")) != kind) {
        // A combination pressed at once may have ended the recording before the state was read
        // back; only a recording that left no trace never started.
        const Outcome outcome = ended();
        if (outcome.exit != Exit::cancelled) {
            if (!options_.json)
                write(stdout, QStringLiteral("Press the new shortcut for %1...").arg(kind));
            finish(outcome);
            return;
        }
        finish(Exit::failed,
               QStringLiteral("Shortcuts can be recorded only with Accessibility access."));
        return;
    }
    if (!options_.json)
        write(stdout, QStringLiteral("Press the new shortcut for %1...").arg(kind));
    if (!options_.wait) {
        finish(Exit::ok, QString(), QJsonObject{{QStringLiteral("recordingHotkey"), kind}});
        return;
    }
    waitFor(
        [this, kind, ended]() -> std::optional<Outcome> {
            if (client_.text(QStringLiteral("recordingHotkey")) == kind)
                return std::nullopt;
            return ended();
        },
        options_.timeout.value_or(defaultRecordTimeout),
        Outcome{
            Exit::timedOut, QStringLiteral("No shortcut was pressed within the time limit."), {}},
        [this] { client_.call(QStringLiteral("cancelHotkeyRecording")); });
}

void Ctl::shortcutCancel() {
    if (!call(QStringLiteral("cancelHotkeyRecording")))
        return;
    finish(Exit::ok, QStringLiteral("Recording stopped."),
           QJsonObject{{QStringLiteral("result"), QStringLiteral("cancelled")}});
}

void Ctl::panel() {
    if (!call(QStringLiteral("showPanel")))
        return;
    finish(Exit::ok, QString(), QJsonObject{{QStringLiteral("result"), QStringLiteral("shown")}});
}

void Ctl::watch() {
    connect(&client_, &ControlClient::changed, this, [this](const QVariantMap& changes) {
        if (options_.json) {
            QJsonObject object;
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                object.insert(it.key(), propertyJson(it.key(), it.value()));
            writeJson(object);
            return;
        }
        QStringList lines;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            lines << it.key() + QStringLiteral(": ") + propertyText(it.key(), it.value());
        write(stdout, lines.join(u'\n'));
    });
    if (options_.timeout) {
        timeoutOutcome_ = Outcome{Exit::ok, QString(), {}};
        deadline_.start(static_cast<int>(*options_.timeout * 1000));
    }
}

// ---- Plumbing -------------------------------------------------------------------------------

bool Ctl::call(const QString& method, const QVariantList& arguments) {
    QDBusError error = client_.call(method, arguments);
    if (!error.isValid())
        error = client_.refresh();
    if (error.isValid()) {
        finish(exitFor(error), errorText(error));
        return false;
    }
    return true;
}

void Ctl::waitFor(Check check, double seconds, Outcome onTimeout, std::function<void()> withdraw,
                  Then then) {
    check_ = std::move(check);
    then_ = std::move(then);
    timeoutOutcome_ = std::move(onTimeout);
    withdraw_ = std::move(withdraw);
    deadline_.start(static_cast<int>(std::max(0.0, seconds) * 1000));
    evaluate();
}

void Ctl::onDeadline() {
    check_ = {};
    then_ = {};
    if (const std::function<void()> before = std::exchange(withdraw_, {}))
        before();
    finish(timeoutOutcome_);
}

void Ctl::evaluate() {
    if (!check_)
        return;
    // A copy: what follows may start the next wait and replace the check.
    const Check check = check_;
    std::optional<Outcome> done = check();
    if (!done)
        return;
    check_ = {};
    deadline_.stop();
    const Then then = std::exchange(then_, {});
    if (then)
        then(*done);
    else
        finish(*done);
}

void Ctl::onInterrupt() {
    // A watch ends as asked; a wait gives up what it started (the shown code, the recording).
    if (!check_) {
        finish(Exit::ok, QString());
        return;
    }
    check_ = {};
    then_ = {};
    if (const std::function<void()> withdraw = std::exchange(withdraw_, {}))
        withdraw();
    finish(Exit::cancelled, QStringLiteral("Interrupted."));
}

void Ctl::finish(const Outcome& outcome) {
    finish(outcome.exit, outcome.message, outcome.json);
}

void Ctl::finish(Exit exit, const QString& message, const QJsonObject& json) {
    if (finished_)
        return;
    finished_ = true;
    check_ = {};
    deadline_.stop();
    if (exit == Exit::ok) {
        if (options_.json) {
            if (!json.isEmpty())
                writeJson(json);
        } else {
            write(stdout, message);
        }
    } else {
        write(stderr, QStringLiteral("twinhollowctl: ") + message);
    }
    QCoreApplication::exit(static_cast<int>(exit));
}

void Ctl::usage(const QString& message) {
    finish(Exit::usage, message + QStringLiteral("\nRun twinhollowctl --help for the commands."));
}

} // namespace tw
