#include "logging.h"

#include <QtGlobal>

// Info and above by default; debug only through the filter rules (--verbose).
Q_LOGGING_CATEGORY(lcLink, "twinhollow.link", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPairing, "twinhollow.pairing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInput, "twinhollow.input", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDiscovery, "twinhollow.discovery", QtInfoMsg)
Q_LOGGING_CATEGORY(lcControl, "twinhollow.control", QtInfoMsg)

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
    return journal ? line : QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} ") + line;
}

void setUp(bool verbose) {
    QLoggingCategory::setFilterRules(filterRules(verbose));
    qSetMessagePattern(messagePattern(qEnvironmentVariableIsSet("JOURNAL_STREAM")));
}

} // namespace tw::Logging
