// The tray shell and the panel window over a stand-in application state (the QML mock of
// the panel tests), driven line by line on stdin so that a test on a real X server can click
// the docked icon and change the state.
//
//   set NAME VALUE    sets a text, (true/false) flag or (JSON object) map property of the state
//   geometry          prints "tray X Y W H" (the icon) and "panel X Y W H" (when open)
//   grab              prints "grab HASH" of the screen pixels under the icon
//   menu              prints "menu X Y W H" of the shown tray menu, then one line
//                     "item X Y W H ENABLED CHECKED TEXT" per visible entry, then "menu end"
//   open              asks for the panel as a second start of the program does
//
// It prints "icon MODE" whenever the icon changes, "panel open" and "panel closed" (with
// "panel window" for a panel in a normal window), "menu shown", "menu hidden" and
// "call NAME ARG..." for each operation called on the state. `--tray-wait MS` is how long a
// tray host may take to appear.
#include "ui/colorschemewatcher.h"
#include "ui/panelwindow.h"
#include "ui/trayshell.h"
#include "ui/uiengine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QImage>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMetaProperty>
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

void say(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QVariant plain(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant()
                                                               : value;
}

class CallReporter : public QObject {
    Q_OBJECT

  public:
    explicit CallReporter(QObject& state) : state_(state) {
        const QMetaObject* meta = state.metaObject();
        const QMetaProperty calls = meta->property(meta->indexOfProperty("calls"));
        connect(&state, calls.notifySignal(), this,
                metaObject()->method(metaObject()->indexOfSlot("report()")));
    }

  public Q_SLOTS:
    void report() {
        const QVariantList calls = plain(state_.property("calls")).toList();
        for (qsizetype i = reported_; i < calls.size(); ++i) {
            const QVariantMap call = plain(calls.at(i)).toMap();
            QStringList words{QStringLiteral("call"),
                              call.value(QStringLiteral("name")).toString()};
            for (const QVariant& arg : plain(call.value(QStringLiteral("args"))).toList())
                words << plain(arg).toString();
            say(words.join(u' '));
        }
        reported_ = calls.size();
    }

  private:
    QObject& state_;
    qsizetype reported_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList args = QCoreApplication::arguments();
    std::chrono::milliseconds trayWait = std::chrono::minutes(5);
    const qsizetype at = args.indexOf(QStringLiteral("--tray-wait"));
    if (at > 0 && at + 1 < args.size()) {
        trayWait = std::chrono::milliseconds(args.at(at + 1).toInt());
        args.remove(at, 2);
    }
    if (args.size() < 2) {
        std::fputs("usage: tw_trayharness [--tray-wait MS] MockAppState.qml\n", stderr);
        return 2;
    }

    QQmlEngine engine;
    tw::prepareUiEngine(engine);
    QQmlComponent mock(&engine, QUrl::fromLocalFile(args.at(1)));
    std::unique_ptr<QObject> state(mock.create());
    if (!state) {
        std::fputs(qPrintable(mock.errorString()), stderr);
        return 1;
    }

    tw::ColorSchemeWatcher scheme(QDBusConnection::sessionBus());
    tw::PanelWindow panel(engine, *state, scheme);
    tw::TrayShell shell(*state, scheme, panel, trayWait);
    QObject::connect(&shell, &tw::TrayShell::iconChanged,
                     [](const QString& mode) { say(QStringLiteral("icon ") + mode); });
    QObject::connect(&panel, &tw::PanelWindow::openChanged, [&panel](bool open) {
        say(open ? QStringLiteral("panel open") : QStringLiteral("panel closed"));
        if (open && !(panel.window()->flags() & Qt::FramelessWindowHint))
            say(QStringLiteral("panel window"));
    });
    QObject::connect(&panel, &tw::PanelWindow::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&shell, &tw::TrayShell::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&shell.menu(), &QMenu::aboutToShow, [] { say(QStringLiteral("menu shown")); });
    QObject::connect(&shell.menu(), &QMenu::aboutToHide,
                     [] { say(QStringLiteral("menu hidden")); });
    // Each operation the mock records, as "call NAME ARG...".
    CallReporter calls(*state);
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
        const QStringList lines =
            QString::fromUtf8(buffer, int(n)).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
            if (words.size() >= 3 && words[0] == u"set") {
                const QString text = line.section(u' ', 2, -1, QString::SectionSkipEmpty);
                const QVariant value =
                    text == u"true"    ? QVariant(true)
                    : text == u"false" ? QVariant(false)
                    : text == u"null"  ? QVariant::fromValue(nullptr)
                    : text.startsWith(u'{')
                        ? QVariant(QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap())
                        : QVariant(text);
                state->setProperty(qPrintable(words[1]), value);
            } else if (words.value(0) == u"menu") {
                QMenu& menu = shell.menu();
                if (menu.isVisible()) {
                    say(QStringLiteral("menu ") + rectText(menu.geometry()));
                    for (QAction* action : menu.actions()) {
                        if (!action->isVisible() || action->isSeparator())
                            continue;
                        const QRect r = menu.actionGeometry(action).translated(menu.pos());
                        say(QStringLiteral("item ") + rectText(r) + u' ' +
                            QString::number(int(action->isEnabled())) + u' ' +
                            QString::number(int(action->isChecked())) + u' ' + action->text());
                    }
                }
                say(QStringLiteral("menu end"));
            } else if (words.value(0) == u"open") {
                shell.openPanel();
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
                say(QStringLiteral("grab ") +
                    QString::fromLatin1(
                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
            }
        }
    });

    return app.exec();
}

#include "trayharness.moc"
