// Holds the Wayland clipboard with several types at once, as a browser or a password manager
// does (wl-copy offers one type only): waylandclipboardowner TYPE TEXT [TYPE TEXT ...].
// Prints "OWNER" once it holds the clipboard; ends when killed, or after two minutes.
#include "platform/wayland/waylandclipboard.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() % 2 != 0) {
        std::fputs("usage: waylandclipboardowner TYPE TEXT [TYPE TEXT ...]\n", stderr);
        return 1;
    }
    auto clipboard = tw::WaylandClipboard::open();
    if (!clipboard) {
        std::fputs("waylandclipboardowner: no data-control\n", stderr);
        return 1;
    }
    tw::Clipboard::Content content;
    for (qsizetype i = 0; i < args.size(); i += 2)
        content.emplace(args.at(i), args.at(i + 1).toUtf8());
    clipboard->set(tw::Clipboard::Selection::clipboard, content);
    if (!clipboard->roundtrip())
        return 1;
    std::puts("OWNER");
    std::fflush(stdout);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}
