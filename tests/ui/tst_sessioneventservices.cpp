// Which event services the program takes for its session, against a real X server (Xvfb) and,
// as root, a real headless sway and mutter.
#include "muttersession.h"
#include "swaysession.h"

#include "platform/wayland/waylandeventservices.h"
#include "ui/sessionclipboard.h"
#include "ui/sessioneventservices.h"

#include <QTest>

#include <algorithm>

#include <unistd.h>

// Last: the X11 headers define macros that clash with Qt's names.
#include "platform/x11/x11eventservices.h"

using namespace tw;
using namespace Qt::StringLiterals;

class TestSessionEventServices : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void open_x11Session_x11Services() {
        QProcessEnvironment env;
        env.insert(u"XDG_SESSION_TYPE"_s, u"x11"_s);
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        QString why;
        const auto services = SessionEventServices::open(env, &why);
        QVERIFY(services);
        QVERIFY(dynamic_cast<X11EventServices*>(services.get()));
        QVERIFY(services->accessibilityTrusted());
    }

    void open_waylandSessionWithoutCompositor_noneAndNoXwayland() {
        // An X display is there (as Xwayland would be), but the session is Wayland's.
        QProcessEnvironment env;
        env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        env.insert(u"WAYLAND_DISPLAY"_s, u"/nonexistent/wayland-9"_s);
        QString why;
        const auto services = SessionEventServices::open(env, &why);
        QVERIFY(!services);
        QCOMPARE(why, u"no Wayland compositor to share the keyboard and mouse of."_s);
    }

    void open_waylandSession_compositorsServices() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        SwaySession sway;
        QString error;
        QVERIFY2(sway.start("output HEADLESS-1 resolution 1280x800\nxwayland disable\n", &error),
                 qPrintable(error));
        QProcessEnvironment env = sway.clientEnvironment();
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        env.remove(u"XDG_SESSION_TYPE"_s);
        QString why;
        const auto services = SessionEventServices::open(env, &why);
        QVERIFY(services);
        QVERIFY(dynamic_cast<WaylandEventServices*>(services.get()));
        QVERIFY(services->accessibilityTrusted());
        // Sway offers the pointer lock and relative motion that driving from here needs.
        QVERIFY(services->listenEventAccess());
    }

    // A compositor with the capture window's protocols and no posting of its own (KDE Plasma's,
    // or GNOME's where its remote-desktop service is out of reach): the portal posts, and the
    // capture window still takes this machine's input, so the machine drives.
    void open_captureButNoPostingOfItsOwn_portalPostsCaptureWindowDrives() {
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        MutterSession mutter;
        QString error;
        QVERIFY2(mutter.start(&error), qPrintable(error));
        QVERIFY2(mutter.startInput(&error), qPrintable(error));
        // Mutter makes the session's devices at their first event.
        for (const QString& command : {u"rel 1 1"_s, u"key 42 1"_s, u"key 42 0"_s})
            QVERIFY(mutter.post(command));
        QProcessEnvironment env = mutter.clientEnvironment();
        env.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        // A bus with neither mutter's service nor a portal on it.
        const QDBusConnection none(u"tst-no-bus"_s);
        QString why;
        auto services = SessionEventServices::open(env, &why, nullptr, none);
        QVERIFY2(services, qPrintable(why));
        QVERIFY(!dynamic_cast<WaylandEventServices*>(services.get()));
        QVERIFY(!services->accessibilityTrusted());
        QVERIFY(services->listenEventAccess());
        // The clipboard of the focused window goes through the same capture window.
        QVERIFY(SessionClipboard::focused(*services));

        std::vector<InputEvent> taken;
        QVERIFY(services->createTap([&taken](const InputEvent& e) {
            taken.push_back(e);
            return EventServices::TapDecision::swallow;
        }));
        // The seat has its keyboard a moment after mutter made the session's devices: until
        // then the window cannot have the focus.
        QVERIFY(QTest::qWaitFor(
            [&] {
                services->setTapRemote(true);
                if (!services->remoteGrabRefused())
                    return true;
                services->setTapRemote(false);
                return false;
            },
            5000));
        QVERIFY(mutter.post(u"key 30 1"_s));
        QVERIFY(mutter.post(u"key 30 0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(taken.begin(), taken.end(),
                                             [](const InputEvent& e) {
                                                 return e.type == EventType::keyUp &&
                                                        e.integerField(EventField::keycode) == 0x00;
                                             }),
                                 5000);
        services->setTapRemote(false);
    }
};

QTEST_GUILESS_MAIN(TestSessionEventServices)
#include "tst_sessioneventservices.moc"
