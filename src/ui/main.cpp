// Twinhollow: the tray program. No window of its own and no taskbar entry, only the tray
// icon and the panel it opens; one instance per user session. `--no-tray` runs it without the
// icon (as a user service, driven through the control interface).
#include "app/appstate.h"
#include "app/notifications.h"
#include "control/controlservice.h"
#include "core/clock.h"
#include "core/logging.h"
#include "link/deviceidentity.h"
#include "platform/avahi/avahidiscovery.h"
#include "platform/desktop/dbussessionlock.h"
#include "platform/desktop/freedesktopnotifier.h"
#include "platform/desktop/helppage.h"
#include "platform/desktop/xdgautostartloginitem.h"
#include "platform/net/tlsnetwork.h"
#include "platform/portal/globalshortcutsportal.h"
#include "platform/secrets/appid.h"
#include "platform/secrets/secretservicekeychain.h"
#include "platform/session/hostprettyname.h"
#include "platform/session/logindwakemonitor.h"
#include "platform/session/netlinkpathmonitor.h"
#include "platform/wayland/waylandsession.h"
#include "ui/colorschemewatcher.h"
#include "ui/desktopshortcuts.h"
#include "ui/panelloader.h"
#include "ui/programflags.h"
#include "ui/sessionclipboard.h"
#include "ui/sessioneventservices.h"
#include "ui/singleinstance.h"
#include "ui/translation.h"
#include "ui/trayshell.h"
#include "ui/uifont.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QSettings>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "platform/x11/x11edgewatch.h"

namespace {

// Qt aborts without a display it can open (exit 134 and a hint to reinstall), which is what a
// user service started before the session reached the user manager meets: say so in one line.
bool haveSession(const QTranslator* translator) {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const auto tell = [](const QString& text) {
        std::fprintf(stderr, "twinhollow: %s\n", text.toUtf8().constData());
    };
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        tell(tw::Translation::text(translator, "tw::Program",
                                   QT_TRANSLATE_NOOP("tw::Program",
                                                     "needs an X11 or Wayland session (DISPLAY and "
                                                     "WAYLAND_DISPLAY are not set).")));
        return false;
    }
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.constData(), nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) {
        tell(tw::Translation::text(
                 translator, "tw::Program",
                 QT_TRANSLATE_NOOP("tw::Program",
                                   "needs an X11 or Wayland session (cannot open display %1)."))
                 .arg(QString::fromLocal8Bit(display)));
        return false;
    }
    return true;
}

// Desktops start programs with a soft limit of 1024 descriptors; the hard limit is far higher.
// Raised before anything opens one, so that a flood of connections bounded by the listener
// still leaves room for the bus, the display and the event loop's own pipes.
void raiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    // The user's language, English when the program has no translation for it.
    const std::unique_ptr<QTranslator> translator = tw::Translation::load(QLocale::system());
    if (const std::optional<int> status = tw::ProgramFlags::handle(argc, argv, translator.get()))
        return *status;
    tw::Logging::setUp(tw::ProgramFlags::verbose(argc, argv));
    // After the flags: --help and --version need no session.
    if (!haveSession(translator.get()))
        return 1;

    raiseOpenFilesLimit();
    QApplication app(argc, argv);
    if (translator)
        QCoreApplication::installTranslator(translator.get());
    QApplication::setApplicationName(QStringLiteral("twinhollow"));
    QApplication::setApplicationDisplayName(QStringLiteral("Twinhollow"));
    QApplication::setDesktopFileName(QString::fromLatin1(tw::kAppId));
    QApplication::setQuitOnLastWindowClosed(false);
    const bool tray = !QCoreApplication::arguments().contains(QStringLiteral("--no-tray"));

    // One instance per session: the bus name, else (no session bus) the socket.
    const QDBusConnection sessionBus = QDBusConnection::sessionBus();
    const tw::ControlService::Claim claim = tw::ControlService::claimName(sessionBus);
    if (claim == tw::ControlService::Claim::taken) {
        tw::ControlService::requestShowPanel(sessionBus);
        return 0; // the running one opens its panel
    }
    tw::SingleInstance instance(tw::SingleInstance::defaultSocketPath());
    if (claim == tw::ControlService::Claim::noBus && !instance.claim())
        return 0;

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("twinhollow"),
                       QStringLiteral("twinhollow"));
    QString why;
    const auto events =
        tw::SessionEventServices::open(QProcessEnvironment::systemEnvironment(), &why, &settings);
    if (!events) {
        std::fprintf(stderr, "twinhollow: %s\n", qPrintable(why));
        return 1;
    }
    tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
    tw::TlsNetwork network;
    tw::AvahiDiscovery discovery;
    tw::NetlinkPathMonitor pathMonitor;
    tw::LogindWakeMonitor wakeMonitor;
    tw::SteadyClock clock;
    tw::XdgAutostartLoginItem loginItem(tw::XdgAutostartLoginItem::defaultDirectory(),
                                        {QCoreApplication::applicationFilePath()});
    tw::DBusSessionLock sessionLock(QDBusConnection::systemBus(), sessionBus);
    const tw::HelpPage help(tw::HelpPage::locate(QLocale::system()));
    const std::unique_ptr<tw::Clipboard> clipboard = tw::SessionClipboard::open(
        QProcessEnvironment::systemEnvironment(), *QGuiApplication::clipboard(),
        tw::SessionClipboard::focused(*events));
    // Under Wayland an X client sees neither the desktop's pointer nor its edges.
    tw::X11EdgeWatch edgeWatch(
        {}, tw::WaylandSession::isWayland(QProcessEnvironment::systemEnvironment()));

    tw::AppState state(tw::AppState::Services{
        tw::DeviceIdentity::fromSettings(settings, &tw::hostPrettyName),
        settings,
        keychain,
        network,
        discovery,
        pathMonitor,
        wakeMonitor,
        *events,
        clock,
        loginItem,
        sessionLock,
        [&help](const QString& anchor) { help.open(anchor); },
        clipboard.get(),
        &edgeWatch,
    });

    tw::FreedesktopNotifier notifier(sessionBus, QApplication::applicationDisplayName(),
                                     QString::fromLatin1(tw::kAppId));
    tw::Notifications notifications(state, notifier, settings);

    // No program may grab keys under Wayland: the desktop's portal, else the desktop's own
    // shortcuts bound to twinhollowctl, serve the shortcuts outside remote mode.
    std::unique_ptr<tw::GlobalShortcutsPortal> shortcutsPortal;
    if (tw::WaylandSession::isWayland(QProcessEnvironment::systemEnvironment()))
        shortcutsPortal = std::make_unique<tw::GlobalShortcutsPortal>(sessionBus);
    tw::DesktopShortcuts shortcuts(
        state, shortcutsPortal.get(),
        [&events](std::uint16_t code) { return events->keyLayoutName(code); },
        [](const QString& text) { QGuiApplication::clipboard()->setText(text); });

    tw::applyUiFont();
    tw::ColorSchemeWatcher scheme(sessionBus);
    // Qt Quick and the panel's engine are loaded when the panel first opens.
    tw::PanelLoader panel(tw::PanelLoader::modulePath(QCoreApplication::applicationFilePath()),
                          state, scheme);
    panel.setShortcuts(&shortcuts);
    tw::TrayShell shell(state, scheme, panel);
    tw::ControlService control(state, sessionBus);
    QObject::connect(&panel, &tw::PanelLoader::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&shell, &tw::TrayShell::quitRequested, &app, &QCoreApplication::quit);
    // Without the icon the panel opens where the pointer is.
    const auto showPanel = [&] {
        if (tray)
            shell.openPanel();
        else
            panel.open(QRect());
    };
    QObject::connect(&instance, &tw::SingleInstance::openRequested, &app, showPanel);
    QObject::connect(&control, &tw::ControlService::showPanelRequested, &app, showPanel);
    if (tray)
        shell.show();

    return app.exec();
}
