#include "hostprettyname.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QSysInfo>

#include <optional>

namespace tw {
namespace {

// hostnamed may have to be started by the bus first; a slow bus must not hold up start-up long.
constexpr int kHostnamedTimeoutMs = 1500;

QString fromHostnamed() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHostnamedTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toString().trimmed();
}

// One value of an environment file: "double" (with \ escapes), 'single' (literal) or bare
// (trailing blanks dropped, \ escapes the next character). None when a quote is left open.
std::optional<QString> parseValue(const QString& raw) {
    QString out;
    const QString v = raw.trimmed();
    qsizetype i = 0;
    while (i < v.size()) {
        const QChar c = v[i];
        if (c == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < v.size()) {
                if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
                    out += v[i + 1];
                    i += 2;
                } else if (v[i] == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    out += v[i++];
                }
            }
            if (!closed)
                return std::nullopt;
        } else if (c == QLatin1Char('\'')) {
            const qsizetype end = v.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return std::nullopt;
            out += v.mid(i + 1, end - i - 1);
            i = end + 1;
        } else if (c == QLatin1Char('\\') && i + 1 < v.size()) {
            out += v[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

QString prettyHostnameFromMachineInfo(const QByteArray& contents) {
    QString found;
    const QStringList lines = QString::fromUtf8(contents).split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || line.left(eq).trimmed() != QLatin1String("PRETTY_HOSTNAME"))
            continue;
        // The last assignment wins, as in a shell.
        found = parseValue(line.mid(eq + 1)).value_or(QString());
    }
    return found.trimmed();
}

QString prettyHostnameFromMachineInfoFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A machine-info file is a few lines; anything far larger is not one.
    return prettyHostnameFromMachineInfo(file.read(64 * 1024));
}

QString hostPrettyName() {
    QString name = fromHostnamed();
    if (name.isEmpty())
        name = prettyHostnameFromMachineInfoFile(QStringLiteral("/etc/machine-info"));
    if (name.isEmpty())
        name = QSysInfo::machineHostName();
    return name;
}

} // namespace tw
