#include "xdgautostartloginitem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace tw {

namespace {

// Characters that force an argument into double quotes in an Exec line.
bool needsQuoting(const QString& argument) {
    // An empty argument has to be written as "" or it would vanish from the command line.
    if (argument.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (const QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

// Inside the quotes a backslash goes before the four characters that stay special there, so a$b
// becomes "a\$b". Percent signs are doubled whether or not the argument is quoted: 50% becomes
// 50%%.
QString quoteArgument(const QString& argument) {
    QString text;
    if (!needsQuoting(argument)) {
        text = argument;
    } else {
        text = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                text += u'\\';
            text += c;
        }
        text += u'"';
    }
    // A literal percent sign would be read as a field code.
    text.replace(u'%', QStringLiteral("%%"));
    return text;
}

// Escapes of the desktop entry's string type, applied after the Exec quoting.
QString escapeValue(const QString& value) {
    QString text;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            text += QStringLiteral("\\\\");
            break;
        case u'\n':
            text += QStringLiteral("\\n");
            break;
        case u'\t':
            text += QStringLiteral("\\t");
            break;
        case u'\r':
            text += QStringLiteral("\\r");
            break;
        default:
            text += c;
            break;
        }
    }
    return text;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString directory, QStringList command)
    : directory_(std::move(directory)), command_(std::move(command)) {}

QString XdgAutostartLoginItem::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const {
    return directory_ + u'/' + fileName;
}

QString XdgAutostartLoginItem::execLine(const QStringList& command) {
    QStringList parts;
    for (const QString& argument : command)
        parts << quoteArgument(argument);
    // Escaping must come last, over the finished line: the quoted "a\$b" is stored as "a\\$b", and
    // a reader undoes the two layers in reverse order.
    return escapeValue(parts.join(u' '));
}

bool XdgAutostartLoginItem::isRegistered() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntryGroup = false;
    bool sawEntryGroup = false;
    bool hasExec = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups are skipped because they may hold an Exec key of their own that says
            // nothing about autostart.
            inEntryGroup = line == QStringLiteral("[Desktop Entry]");
            sawEntryGroup = sawEntryGroup || inEntryGroup;
            continue;
        }
        if (!inEntryGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Desktops switch an entry off with these keys instead of deleting it.
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            return false;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            return false;
        // Noted rather than returned at once, since a key that switches the entry off may still
        // follow.
        if (key == QStringLiteral("Exec") && !value.isEmpty())
            hasExec = true;
    }
    return sawEntryGroup && hasExec;
}

bool XdgAutostartLoginItem::registerItem(QString* error) {
    if (command_.isEmpty() || command_.first().isEmpty()) {
        if (error)
            *error = QCoreApplication::translate("tw::XdgAutostartLoginItem",
                                                 "The program's own path is unknown.");
        return false;
    }
    if (!QDir().mkpath(directory_)) {
        if (error)
            *error = QCoreApplication::translate("tw::XdgAutostartLoginItem",
                                                 "The folder %1 could not be created.")
                         .arg(directory_);
        return false;
    }
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Twinhollow\n"
                       "Comment=Share one keyboard and mouse between two computers\n"
                       "Exec=%1\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(execLine(command_));
    file.write(text.toUtf8());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool XdgAutostartLoginItem::unregisterItem(QString* error) {
    QFile file(entryPath());
    // A missing entry counts as success, so unregistering twice does no harm.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace tw
