#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tw {

// One command line of twinhollowctl, checked before the bus is touched, so that a typo never
// reaches the program.
struct CtlCommand {
    // The arguments each kind takes are in first, second and on, as its comment says.
    enum class Kind {
        status,
        hosts,
        pairShow,
        pairJoin, // first: a listed host's id or name, or an address; second: the code
        pairCancel,
        mode, // first: the interface's mode name
        unpair,
        login,            // on
        notifications,    // on
        clipboard,        // on
        clipboardPrimary, // on
        edge,             // on
        edgeSide,         // first: left, right, above or below
        shortcutRecord,   // first: the shortcut's kind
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
