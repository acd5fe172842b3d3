#include "logging.h"

#include <QtGlobal>

#include <sys/stat.h>

// Info and above by default; debug only through the filter rules (--verbose).
Q_LOGGING_CATEGORY(lcLink, "twinhollow.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPairing, "twinhollow.pairing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInput, "twinhollow.input", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "twinhollow.discovery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControl, "twinhollow.control", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClipboard, "twinhollow.clipboard", QtInfoMsg)

namespace tw::Logging {

QString filterRules(bool verbose) {
    return verbose ? QStringLiteral("twinhollow.*.debug=true")
                   : QStringLiteral("twinhollow.*.debug=false");
}

QString messagePattern(bool journal) {
    const QString line = QStringLiteral(
        "%{if-category}%{category} %{endif}%{if-debug}debug%{endif}%{if-info}info%{endif}"
        "%{if-warning}warning%{endif}%{if-critical}critical%{endif}%{if-fatal}fatal%{endif}: "
        "%{message}");
    // The journal reads a syslog priority from a "<N>" prefix (journalctl -p warning).
    const QString priority = QStringLiteral(
        "<%{if-debug}7%{endif}%{if-info}6%{endif}%{if-warning}4%{endif}%{if-critical}2%{endif}"
        "%{if-fatal}0%{endif}>");
    return journal ? priority + line : QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} ") + line;
}

// JOURNAL_STREAM is inherited by children whose standard error may go elsewhere; it holds
// "device:inode" of the journal's stream, so compare.
bool stderrIsJournal() {
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream.isEmpty() || ::fstat(2, &st) != 0)
        return false;
    return stream == QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                         QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

void setUp(bool verbose) {
    QLoggingCategory::setFilterRules(filterRules(verbose));
    qSetMessagePattern(messagePattern(stderrIsJournal()));
}

} // namespace tw::Logging
