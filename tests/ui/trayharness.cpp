// The tray shell and the panel window over a stand-in application state (the QML mock of
// the panel tests), driven line by line on stdin so that a test on a real X server can click
// the docked icon and change the state.
//
//   set NAME VALUE    sets a text or (true/false) flag property of the state
//   geometry          prints "tray X Y W H" (the icon) and "panel X Y W H" (when open)
//   grab              prints "grab HASH" of the screen pixels under the icon
//
// It prints "icon MODE" whenever the icon changes, "panel open" and "panel closed".
#include "ui/colorschemewatcher.h"
#include "ui/panelwindow.h"
#include "ui/trayshell.h"
#include "ui/uiengine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QImage>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fputs("usage: tw_trayharness MockAppState.qml\n", stderr);
        return 2;
    }

    QQmlEngine engine;
    tw::prepareUiEngine(engine);
    QQmlComponent mock(&engine, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    std::unique_ptr<QObject> state(mock.create());
    if (!state) {
        std::fputs(qPrintable(mock.errorString()), stderr);
        return 1;
    }

    tw::ColorSchemeWatcher scheme(QDBusConnection::sessionBus());
    tw::PanelWindow panel(engine, *state, scheme);
    tw::TrayShell shell(*state, scheme, panel);
    QObject::connect(&shell, &tw::TrayShell::iconChanged, [](const QString& mode) {
        say(QStringLiteral("icon ") + mode);
    });
    QObject::connect(&panel, &tw::PanelWindow::openChanged, [](bool open) {
        say(open ? QStringLiteral("panel open") : QStringLiteral("panel closed"));
    });
    QObject::connect(&panel, &tw::PanelWindow::quitRequested, &app, &QCoreApplication::quit);
    shell.show();
    say(QStringLiteral("icon ") + shell.shownMode());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        const QStringList lines = QString::fromUtf8(buffer, int(n)).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.size() == 3 && words[0] == u"set") {
                const QVariant value = words[2] == u"true" ? QVariant(true)
                    : words[2] == u"false"                 ? QVariant(false)
                                                           : QVariant(words[2]);
                state->setProperty(qPrintable(words[1]), value);
            } else if (words.value(0) == u"geometry") {
                say(QStringLiteral("tray ") + rectText(shell.trayIcon().geometry()));
                if (panel.window())
                    say(QStringLiteral("panel ") + rectText(panel.window()->geometry()));
            } else if (words.value(0) == u"grab") {
                const QRect r = shell.trayIcon().geometry();
                const QImage image = QGuiApplication::primaryScreen()
                                         ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                                         .toImage()
                                         .convertToFormat(QImage::Format_RGB32);
                const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()),
                                       image.sizeInBytes());
                say(QStringLiteral("grab ")
                    + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
            }
        }
    });

    return app.exec();
}
