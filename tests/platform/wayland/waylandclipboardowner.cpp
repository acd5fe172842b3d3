// Holds the Wayland clipboard with several types at once, as a browser or a password manager
// does (wl-copy offers one type only): waylandclipboardowner TYPE TEXT [TYPE TEXT ...].
// Through data-control where the compositor has it, else through a focused window of its own.
// Prints "OWNER" once it holds the clipboard; ends when killed, or after two minutes.
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandfocusclipboard.h"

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
    tw::Clipboard::Content content;
    for (qsizetype i = 0; i < args.size(); i += 2)
        content.emplace(args.at(i), args.at(i + 1).toUtf8());
    std::unique_ptr<tw::WaylandEventServices> services;
    std::unique_ptr<tw::Clipboard> focused;
    if (auto clipboard = tw::WaylandClipboard::open()) {
        clipboard->set(tw::Clipboard::Selection::clipboard, content);
        if (!clipboard->roundtrip())
            return 1;
        focused = std::move(clipboard);
    } else {
        services = tw::WaylandEventServices::open({});
        if (services)
            focused = tw::WaylandFocusClipboard::open(services->display(), services->seat(),
                                                      services->capture());
        if (!focused) {
            std::fputs("waylandclipboardowner: no clipboard on this compositor\n", stderr);
            return 1;
        }
        // The window comes and, once the selection is set, goes.
        services->setTapRemote(true);
        if (services->remoteGrabRefused())
            return 1;
        focused->set(tw::Clipboard::Selection::clipboard, content);
        services->setTapRemote(false);
        if (!services->roundtrip())
            return 1;
    }
    std::puts("OWNER");
    std::fflush(stdout);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}
