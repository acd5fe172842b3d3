#include "ctlparser.h"

#include <QCommandLineParser>

namespace tw {

namespace {

using Kind = CtlCommand::Kind;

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

std::optional<bool> onOff(const QString& word) {
    if (word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// The command words after the options; an error text for a usage error.
std::optional<QString> parseCommand(const QStringList& args, CtlCommand& command) {
    const QString name = args.value(0);
    const QString sub = args.value(1);
    const qsizetype count = args.size();
    const auto wrongCount = [&] {
        return QStringLiteral("Wrong number of arguments for \"%1\".")
            .arg(args.mid(0, 2).join(u' '));
    };
    // Commands of one word take no arguments.
    const auto bare = [&](Kind kind) -> std::optional<QString> {
        if (count != 1)
            return wrongCount();
        command.kind = kind;
        return std::nullopt;
    };
    // Commands that take on or off.
    const auto toggle = [&](Kind kind) -> std::optional<QString> {
        if (count != 2)
            return wrongCount();
        const std::optional<bool> on = onOff(sub);
        if (!on)
            return name + QStringLiteral(" takes on or off.");
        command.kind = kind;
        command.on = *on;
        return std::nullopt;
    };

    if (name == QLatin1String("status"))
        return bare(Kind::status);
    if (name == QLatin1String("hosts"))
        return bare(Kind::hosts);
    if (name == QLatin1String("unpair"))
        return bare(Kind::unpair);
    if (name == QLatin1String("panel"))
        return bare(Kind::panel);
    if (name == QLatin1String("watch"))
        return bare(Kind::watch);
    if (name == QLatin1String("login"))
        return toggle(Kind::login);
    if (name == QLatin1String("notifications"))
        return toggle(Kind::notifications);
    if (name == QLatin1String("clipboard")) {
        if (sub != QLatin1String("primary")) {
            if (count == 2 && !onOff(sub))
                return QStringLiteral("clipboard takes on, off or primary on|off.");
            return toggle(Kind::clipboard);
        }
        if (count != 3)
            return wrongCount();
        const std::optional<bool> on = onOff(args.value(2));
        if (!on)
            return QStringLiteral("clipboard primary takes on or off.");
        command.kind = Kind::clipboardPrimary;
        command.on = *on;
        return std::nullopt;
    }
    if (name == QLatin1String("pair")) {
        const auto expect = [&](qsizetype n, Kind kind) -> std::optional<QString> {
            if (count != n)
                return wrongCount();
            command.kind = kind;
            command.first = args.value(2);
            command.second = args.value(3);
            return std::nullopt;
        };
        if (sub == QLatin1String("show"))
            return expect(2, Kind::pairShow);
        if (sub == QLatin1String("join"))
            return expect(4, Kind::pairJoin);
        if (sub == QLatin1String("cancel"))
            return expect(2, Kind::pairCancel);
        return QStringLiteral("pair takes show, join HOST CODE or cancel.");
    }
    if (name == QLatin1String("mode")) {
        if (count != 2)
            return wrongCount();
        const std::optional<QString> mode = modeName(sub);
        if (!mode)
            return QStringLiteral("mode takes separate, this or other.");
        command.kind = Kind::mode;
        command.first = *mode;
        return std::nullopt;
    }
    if (name == QLatin1String("edge")) {
        if (count != 2)
            return wrongCount();
        if (const std::optional<bool> on = onOff(sub)) {
            command.kind = Kind::edge;
            command.on = *on;
            return std::nullopt;
        }
        static const QStringList sides{QStringLiteral("left"), QStringLiteral("right"),
                                       QStringLiteral("above"), QStringLiteral("below")};
        if (!sides.contains(sub))
            return QStringLiteral("edge takes on, off, left, right, above or below.");
        command.kind = Kind::edgeSide;
        command.first = sub;
        return std::nullopt;
    }
    if (name == QLatin1String("shortcut")) {
        if (sub == QLatin1String("record") && count == 3) {
            command.kind = Kind::shortcutRecord;
            command.first = args.at(2);
            return std::nullopt;
        }
        if (sub == QLatin1String("cancel") && count == 2) {
            command.kind = Kind::shortcutCancel;
            return std::nullopt;
        }
        return QStringLiteral("shortcut takes record otherMac|thisMac|separate, or cancel.");
    }
    if (name.isEmpty())
        return QStringLiteral("No command given.");
    return QStringLiteral("Unknown command \"%1\".").arg(name);
}

} // namespace

CtlParser::Parsed CtlParser::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption noWait(QStringLiteral("no-wait"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(),
                                     QStringLiteral("seconds"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({json, noWait, timeout, help, version});

    Parsed parsed;
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help)) {
        parsed.outcome = Outcome::help;
        return parsed;
    }
    if (parser.isSet(version)) {
        parsed.outcome = Outcome::version;
        return parsed;
    }
    parsed.options.json = parser.isSet(json);
    parsed.options.wait = !parser.isSet(noWait);
    if (parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400) {
            parsed.error = QStringLiteral("--timeout takes a number of seconds.");
            return parsed;
        }
        parsed.options.timeout = seconds;
    }
    if (std::optional<QString> error = parseCommand(parser.positionalArguments(), parsed.command)) {
        parsed.error = *error;
        return parsed;
    }
    parsed.outcome = Outcome::run;
    return parsed;
}

QString CtlParser::helpText() {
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
        "  clipboard primary on|off\n"
        "                          the primary selection (the text last selected) goes\n"
        "                          along with the clipboard\n"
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

} // namespace tw
