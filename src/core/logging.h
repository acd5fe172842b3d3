#pragma once

#include <QLoggingCategory>
#include <QString>

// Categorised lines on standard error, which the journal takes under the user unit. A line
// never carries a key, a pairing code or secret, nor which key of forwarded input was typed:
// about input it says kinds and counts only.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
Q_DECLARE_LOGGING_CATEGORY(lcPairing)
Q_DECLARE_LOGGING_CATEGORY(lcInput)
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
Q_DECLARE_LOGGING_CATEGORY(lcControl)
Q_DECLARE_LOGGING_CATEGORY(lcClipboard)

namespace tw::Logging {

// Filter rules for QLoggingCategory::setFilterRules: debug lines of our categories only
// with `verbose`; info and above always.
QString filterRules(bool verbose);

// Category and level on each line. For the journal, which stamps lines itself, the syslog
// priority instead of a time stamp.
QString messagePattern(bool journal);

// Whether standard error is the journal's stream (systemd sets JOURNAL_STREAM for it).
bool stderrIsJournal();

// Filter rules and pattern for this process.
void setUp(bool verbose);

} // namespace tw::Logging
