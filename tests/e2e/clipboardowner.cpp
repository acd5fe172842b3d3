// Owns the X clipboard with several types at once, as a browser or a password manager does
// (xclip offers one type only): clipboardowner TYPE FILE [TYPE FILE ...]. Prints "OWNER" once
// it holds the clipboard; ends when another program takes it, or after two minutes.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() % 2 != 0) {
        std::fputs("usage: clipboardowner TYPE FILE [TYPE FILE ...]\n", stderr);
        return 1;
    }
    auto* mime = new QMimeData;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        QFile file(args.at(i + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "clipboardowner: cannot read %s\n", qPrintable(args.at(i + 1)));
            return 1;
        }
        mime->setData(args.at(i), file.readAll());
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    // Connected after our own change: the next one is another program taking it.
    QObject::connect(clipboard, &QClipboard::changed, &app, [](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            QCoreApplication::quit();
    });
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    QTimer::singleShot(0, &app, [clipboard] {
        std::puts(clipboard->ownsClipboard() ? "OWNER" : "NOT OWNER");
        std::fflush(stdout);
    });
    return app.exec();
}
