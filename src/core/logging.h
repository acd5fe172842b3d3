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

namespace tw::Logging {

// Filter rules for QLoggingCategory::setFilterRules: debug lines of our categories only
// with `verbose`; info and above always.
QString filterRules(bool verbose);

// Category and level on each line; a time stamp only when not writing to the journal, which
// stamps lines itself (it sets JOURNAL_STREAM for the services it runs).
QString messagePattern(bool journal);

// Both of the above for this process; the journal is told by the environment.
void setUp(bool verbose);

} // namespace tw::Logging
