#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tw {

// One command line of twinhollowctl, checked before the bus is touched, so that a typo never
// reaches the program.
struct CtlCommand {
    enum class Kind {
        status,
        hosts,
        pairShow,
        pairJoin, // host (id, name or address), code
        pairCancel,
        mode, // the interface's mode name
        unpair,
        login,          // on
        clipboard,      // on
        edge,           // on
        edgeSide,       // side
        shortcutRecord, // kind
        shortcutCancel,
        panel,
        watch,
    };

    Kind kind = Kind::status;
    QString first;
    QString second;
    bool on = false;
};

struct CtlOptions {
    bool json = false;
    bool wait = true;
    std::optional<double> timeout; // seconds
};

class CtlParser {
  public:
    enum class Outcome { run, help, version, usage };

    struct Parsed {
        Outcome outcome = Outcome::usage;
        CtlOptions options;
        CtlCommand command;
        QString error; // for usage
    };

    // arguments as the program got them, its own name first.
    static Parsed parse(const QStringList& arguments);

    static QString helpText();
};

} // namespace tw
