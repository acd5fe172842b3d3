// twinhollowctl: the command-line client of the running program's control interface.

#include "ctl.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

// Answers help and version itself and passes everything else to Ctl, whose exit code comes back
// through the event loop.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("twinhollowctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TW_VERSION));

    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption noWait(QStringLiteral("no-wait"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(),
                                     QStringLiteral("seconds"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({json, noWait, timeout, help, version});
    // Prints to stderr and returns the usage code instead of exiting, so callers leave main with
    // return fail(...).
    const auto fail = [](const QString& message) {
        const QByteArray text = (QStringLiteral("twinhollowctl: ") + message +
                                 QStringLiteral("\nRun twinhollowctl --help for the commands.\n"))
                                    .toUtf8();
        std::fputs(text.constData(), stderr);
        return static_cast<int>(tw::Ctl::Exit::usage);
    };
    // Unlike process, parse neither prints nor exits on a bad option, which leaves the wording and
    // the exit code to fail.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText());
    // Tested before the timeout is read: --help --timeout abc still prints the help and returns 0.
    if (parser.isSet(help)) {
        std::fputs(tw::Ctl::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs("twinhollowctl " TW_VERSION "\n", stdout);
        return 0;
    }

    tw::Ctl::Options options;
    options.command = parser.positionalArguments();
    options.json = parser.isSet(json);
    options.wait = !parser.isSet(noWait);
    if (parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = parser.value(timeout).toDouble(&ok);
        // Zero and 86400 (one day) are accepted; abc, -1 and 86401 are not. Without the option the
        // timeout stays empty, which differs from zero.
        if (!ok || seconds < 0 || seconds > 86400)
            return fail(QStringLiteral("--timeout takes a number of seconds."));
        options.timeout = seconds;
    }

    // Declared after app, so it is destroyed while the application object still exists.
    tw::Ctl ctl(QDBusConnection::sessionBus(), options);
    ctl.start();
    return QCoreApplication::exec();
}
