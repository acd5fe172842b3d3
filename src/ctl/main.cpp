// twinhollowctl: the command-line client of the running program's control interface.

#include "ctl.h"
#include "ctlparser.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twinhollowctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TW_VERSION));

    const tw::CtlParser::Parsed parsed = tw::CtlParser::parse(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case tw::CtlParser::Outcome::help:
        std::fputs(tw::CtlParser::helpText().toUtf8().constData(), stdout);
        return 0;
    case tw::CtlParser::Outcome::version:
        std::fputs("twinhollowctl " TW_VERSION "\n", stdout);
        return 0;
    case tw::CtlParser::Outcome::usage:
        tw::CtlOutput::error(parsed.error +
                             QStringLiteral("\nRun twinhollowctl --help for the commands."));
        return static_cast<int>(tw::Ctl::Exit::usage);
    case tw::CtlParser::Outcome::run:
        break;
    }
    tw::Ctl ctl(QDBusConnection::sessionBus(), parsed.options, parsed.command);
    ctl.start();
    return QCoreApplication::exec();
}
