// The Wayland event services against a real headless sway: a client window on every output
// reports what it receives of what the services post.
#include "injectorfixture.h"
#include "swayservices.h"

#include "core/clock.h"
#include "core/message.h"
#include "input/inputinjector.h"
#include "platform/wayland/waylandeventservices.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

Q_DECLARE_METATYPE(tw::ScrollData)

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = InjectorFixture::waitMs;
// Both have to match the output lines given to sway in initTestCase(). The right and bottom edges
// are exclusive, so the last position on the main display is 1919, 1079.
const Rect mainDisplay{0, 0, 1920, 1080};
const Rect secondDisplay{1920, 0, 1440, 900};

} // namespace

class TstWaylandEventServices : public QObject {
    Q_OBJECT

  private:
    SwaySession sway_;
    SteadyClock clock_;

    std::unique_ptr<WaylandEventServices> open(const QByteArray& envLayout = "us") {
        return SwayServices::open(sway_, envLayout);
    }

    // Services in this layout, the client's windows, and the main one focused.
    bool start(InjectorFixture& fixture, const QByteArray& envLayout = "us") {
        return fixture.start(
            open(envLayout), sway_.clientEnvironment(),
            [this](WaylandEventServices& s, WaylandClientProcess& c) { return focusMain(s, c); });
    }

    // Moves the pointer over the second output and back, so the main output's window has
    // the keyboard focus.
    bool focusMain(WaylandEventServices& services, WaylandClientProcess& client) {
        // The pointer may already rest over the main window, where a warp would bring no new
        // keyboard-enter. Leaving for 2500, 400, inside the second output's 1920 to 3359, makes
        // the return a real change of focus.
        services.warpPointer({2500, 400});
        if (!QTest::qWaitFor(
                [&] {
                    return client.last(QStringLiteral("keyboard-enter"))
                        .startsWith(QStringLiteral("keyboard-enter 1920 0"));
                },
                waitMs))
            return false;
        // Sent only once the second window has reported its focus. The newest keyboard-enter line
        // is then known to be that one, so a "0 0" line seen below must stem from this warp and
        // not from the client's start-up.
        services.warpPointer({960, 540});
        return QTest::qWaitFor(
            [&] {
                return client.last(QStringLiteral("keyboard-enter"))
                    .startsWith(QStringLiteral("keyboard-enter 0 0"));
            },
            waitMs);
    }

  private Q_SLOTS:
    // A skip or failure in initTestCase() keeps the test functions from running, so they can rely
    // on a started sway.
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        QString error;
        // Sway starts with one headless output; the lines for HEADLESS-2 and HEADLESS-3 wait until
        // create_output makes those. Borders are off because positions at the very edge, such as
        // 0, 0, have to land in a client's window.
        QVERIFY2(sway_.start("output HEADLESS-1 resolution 1920x1080 position 0 0\n"
                             "output HEADLESS-2 resolution 1440x900 position 1920 0\n"
                             "output HEADLESS-3 resolution 800x600 position 3360 0\n"
                             "default_border none\n"
                             "xwayland disable\n",
                             &error),
                 qPrintable(error));
        // Adds HEADLESS-2, the second display that the tests count on. The check covers swaymsg's
        // exit status; the output itself may show up a little later.
        QVERIFY(sway_.swaymsg({QStringLiteral("create_output")}));
    }

    // Does nothing if the last test has already stopped sway, as stop() returns early without a
    // process.
    void cleanupTestCase() { sway_.stop(); }

    void open_twoOutputs_displaysAndPermissions() {
        auto services = open();
        QVERIFY(services);
        QCOMPARE(services->backend(), WaylandEventServices::Backend::wlrootsVirtualDevices);
        QTRY_COMPARE_WITH_TIMEOUT(services->activeDisplayBounds().size(), size_t{2}, waitMs);
        QCOMPARE(services->activeDisplayBounds(), (std::vector<Rect>{mainDisplay, secondDisplay}));
        // Nothing posted yet: the centre of the main display.
        QCOMPARE(services->pointerLocation(), (Point{960, 540}));
        QVERIFY(services->accessibilityTrusted());
        QVERIFY(services->listenEventAccess());
    }

    void key_layout_typesLayoutsCharacter_data() {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("expected");
        const quint64 shift = EventFlag::shift | EventFlag::leftShift;
        QTest::newRow("us a") << QByteArray("us") << 0x00 << quint64{0} << u"key 30 1 a"_s;
        QTest::newRow("us shift a") << QByteArray("us") << 0x00 << shift << u"key 30 1 A"_s;
        QTest::newRow("us q") << QByteArray("us") << 0x0C << quint64{0} << u"key 16 1 q"_s;
        QTest::newRow("us 1") << QByteArray("us") << 0x12 << quint64{0} << u"key 2 1 1"_s;
        QTest::newRow("us shift 1") << QByteArray("us") << 0x12 << shift << u"key 2 1 exclam"_s;
        QTest::newRow("fr a key") << QByteArray("fr") << 0x00 << quint64{0} << u"key 30 1 q"_s;
        QTest::newRow("fr q key") << QByteArray("fr") << 0x0C << quint64{0} << u"key 16 1 a"_s;
        QTest::newRow("fr shift q key") << QByteArray("fr") << 0x0C << shift << u"key 16 1 A"_s;
        QTest::newRow("fr 1") << QByteArray("fr") << 0x12 << quint64{0} << u"key 2 1 ampersand"_s;
        QTest::newRow("fr shift 1") << QByteArray("fr") << 0x12 << shift << u"key 2 1 1"_s;
        QTest::newRow("fr w key") << QByteArray("fr") << 0x0D << quint64{0} << u"key 17 1 z"_s;
    }
    void key_layout_typesLayoutsCharacter() {
        QFETCH(QByteArray, layout);
        QFETCH(int, code);
        QFETCH(quint64, flags);
        QFETCH(QString, expected);
        InjectorFixture f;
        QVERIFY2(start(f, layout), f.error());
        f.keyTypes(static_cast<std::uint16_t>(code), flags, expected);
    }

    void key_explicitLayout_typesItsCharacter_data() {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<uint>("group");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("us,fr on us") << QByteArray("us,fr") << 0u << 0x00 << u"key 30 1 a"_s;
        QTest::newRow("us,fr on fr") << QByteArray("us,fr") << 1u << 0x00 << u"key 30 1 q"_s;
        QTest::newRow("de") << QByteArray("de") << 0u << 0x10 << u"key 21 1 z"_s;
        // A layout xkbcommon does not know falls back to its defaults (us here).
        QTest::newRow("unknown") << QByteArray("no-such-layout") << 0u << 0x00 << u"key 30 1 a"_s;
    }
    void key_explicitLayout_typesItsCharacter() {
        QFETCH(QByteArray, layout);
        QFETCH(uint, group);
        QFETCH(int, code);
        QFETCH(QString, expected);
        KeyboardLayout chosen;
        chosen.layout = layout;
        chosen.group = group;
        InjectorFixture f;
        QVERIFY2(
            f.start(WaylandEventServices::open(chosen, QFile::encodeName(sway_.waylandSocket())),
                    sway_.clientEnvironment(),
                    [this](WaylandEventServices& s, WaylandClientProcess& c) {
                        return focusMain(s, c);
                    }),
            f.error());
        const InputEvent down = InputEvent::keyboard(static_cast<std::uint16_t>(code), true);
        QVERIFY(f.services().post(down, EventServices::PostLocation::hid));
        QVERIFY(f.services().post(InputEvent::keyboard(static_cast<std::uint16_t>(code), false),
                                  EventServices::PostLocation::hid));
        QTRY_VERIFY2_WITH_TIMEOUT(f.client().has(expected), f.seen().constData(), waitMs);
    }

    void flags_modifiers_reachClient_data() {
        InjectorFixture::modifierRows();
        using namespace EventFlag;
        QTest::newRow("command") << quint64{command | leftCommand} << u"modifiers Mod4"_s;
        QTest::newRow("right option") << quint64{option | rightOption} << u"modifiers Mod1"_s;
    }
    void flags_modifiers_reachClient() {
        QFETCH(quint64, flags);
        QFETCH(QString, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.flagsReachClient(flags, expected);
    }

    void mouseButton_buttons_reachClient_data() { InjectorFixture::buttonRows(); }
    void mouseButton_buttons_reachClient() {
        QFETCH(qint64, button);
        QFETCH(int, evdev);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.buttonReachesClient(button, evdev);
    }

    void scroll_axes_reachClientWithAmounts_data() {
        QTest::addColumn<ScrollData>("data");
        QTest::addColumn<QStringList>("expected");
        ScrollData up;
        up.delta1 = 2;
        QTest::newRow("wheel up two")
            << up << QStringList{u"axis-source 0"_s, u"axis 0 -30.00"_s, u"axis-discrete 0 -2"_s};
        ScrollData right;
        right.delta2 = -3;
        QTest::newRow("wheel right three")
            << right << QStringList{u"axis-source 0"_s, u"axis 1 45.00"_s, u"axis-discrete 1 3"_s};
        ScrollData both;
        both.delta1 = -1;
        both.delta2 = 1;
        QTest::newRow("wheel both axes")
            << both << QStringList{u"axis 0 15.00"_s, u"axis 1 -15.00"_s};
        ScrollData smooth;
        smooth.continuous = 1;
        smooth.point1 = -12;
        smooth.point2 = 7;
        smooth.fixed1 = -1.2;
        smooth.fixed2 = 0.7;
        QTest::newRow("continuous")
            << smooth << QStringList{u"axis-source 1"_s, u"axis 0 12.00"_s, u"axis 1 -7.00"_s};
        ScrollData ended = smooth;
        ended.scrollPhase = 4;
        QTest::newRow("continuous ended")
            << ended << QStringList{u"axis-stop 0"_s, u"axis-stop 1"_s};
    }
    void scroll_axes_reachClientWithAmounts() {
        QFETCH(ScrollData, data);
        QFETCH(QStringList, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.scrollReachesClient(data, expected);
    }

    void mouseMove_twoDisplays_clampedToNearest_data() {
        InjectorFixture::clampRows();
        QTest::newRow("below the second, nearer the main")
            << Point{2000, 500} << Point{0, 500} << Point{1919, 1000};
    }
    void mouseMove_twoDisplays_clampedToNearest() {
        QFETCH(Point, start);
        QFETCH(Point, delta);
        QFETCH(Point, expected);
        InjectorFixture f;
        QVERIFY2(f.start(open(), sway_.clientEnvironment(), {}), f.error());
        WaylandClientProcess& client = f.client();
        f.services().warpPointer(start);
        const QString at = InjectorFixture::at(start);
        QTRY_VERIFY2_WITH_TIMEOUT(client.all().last().endsWith(at) ||
                                      client.all().contains(QStringLiteral("motion ") + at) ||
                                      client.all().contains(QStringLiteral("pointer-enter ") + at),
                                  qPrintable(client.all().join(u'|')), waitMs);
        f.moveClamped(delta, expected);
    }

    void systemDefined_mediaKeys_postedAsEvdevKeys_data() {
        QTest::addColumn<int>("keyType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("volume up") << 0 << u"key 115 1 XF86AudioRaiseVolume"_s;
        QTest::newRow("volume down") << 1 << u"key 114 1 XF86AudioLowerVolume"_s;
        QTest::newRow("brightness up") << 2 << u"key 225 1 XF86MonBrightnessUp"_s;
        QTest::newRow("brightness down") << 3 << u"key 224 1 XF86MonBrightnessDown"_s;
        QTest::newRow("mute") << 7 << u"key 113 1 XF86AudioMute"_s;
        QTest::newRow("play") << 16 << u"key 164 1 XF86AudioPlay"_s;
        QTest::newRow("next") << 17 << u"key 163 1 XF86AudioNext"_s;
        QTest::newRow("previous") << 18 << u"key 165 1 XF86AudioPrev"_s;
    }
    void systemDefined_mediaKeys_postedAsEvdevKeys() {
        QFETCH(int, keyType);
        QFETCH(QString, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        const std::int64_t key = std::int64_t{keyType} << 16;
        f.injector().handle(msg::SystemDefined{8, key | (0x0A << 8), -1});
        f.injector().handle(msg::SystemDefined{8, key | (0x0B << 8), -1});
        QTRY_VERIFY2_WITH_TIMEOUT(f.client().has(expected), f.seen().constData(), waitMs);
        QString up = expected.section(u' ', 0, 1) + QStringLiteral(" 0");
        QTRY_VERIFY_WITH_TIMEOUT(
            f.client().since().filter(QRegularExpression(QStringLiteral("^") + up)).size() == 1,
            waitMs);
    }

    // Key type 6 has to be refused for press and release alike. The return value of post() tells,
    // so no client is started.
    void systemDefined_powerKey_notPosted() {
        auto services = open();
        QVERIFY(services);
        for (int state : {0x0A, 0x0B}) {
            const InputEvent power =
                InputEvent::systemDefinedEvent(8, (6 << 16) | (state << 8), -1);
            QVERIFY(!services->post(power, EventServices::PostLocation::hid));
        }
    }

    void releaseAll_keysButtonsModifiersHeld_nothingHeld() {
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.releaseAllLeavesNothingHeld();
        if (QTest::currentTestFailed())
            return;
        // Another window entered now is told of no key held.
        f.client().mark();
        f.services().warpPointer({2500, 400});
        QTRY_VERIFY2_WITH_TIMEOUT(f.client().has(QStringLiteral("keyboard-enter 1920 0")),
                                  f.seen().constData(), waitMs);
    }

    // Relies on exactly two outputs at its start and leaves three behind, as nothing removes the
    // new one.
    void activeDisplayBounds_outputAdded_listedAtOnce() {
        auto services = open();
        QVERIFY(services);
        QCOMPARE(services->activeDisplayBounds().size(), size_t{2});
        QVERIFY(sway_.swaymsg({QStringLiteral("create_output")}));
        // The compositor announces it on the connection; the Qt loop reads it.
        QTRY_COMPARE_WITH_TIMEOUT(services->activeDisplayBounds().size(), size_t{3}, waitMs);
        // The place and size come from the HEADLESS-3 line in initTestCase(); 3360 is 1920 + 1440,
        // the right edge of the second display.
        QCOMPARE(services->activeDisplayBounds().back(), (Rect{3360, 0, 800, 600}));
        // Motion now reaches the new display instead of stopping at the old right edge.
        InputInjector injector(*services, clock_);
        // The warp comes after the injector was made, so the move has to start from the services'
        // current location: 3300 + 500 = 3800. With two displays it would have stopped at 3359.
        services->warpPointer({3300, 300});
        injector.handle(msg::MouseMove{500, 0});
        QCOMPARE(injector.cursor(), (Point{3800, 300}));
    }

    // Has to stay the last test, because it ends the sway that the others share. A lost compositor
    // should show as missing access and as a refused post.
    void accessibility_compositorGone_missing() {
        auto services = open();
        QVERIFY(services);
        QVERIFY(services->accessibilityTrusted());
        sway_.stop();
        // Retried because the closed connection is noticed only when the event loop gets to it.
        QTRY_VERIFY_WITH_TIMEOUT(!services->accessibilityTrusted(), waitMs);
        QVERIFY(
            !services->post(InputEvent::keyboard(0x00, true), EventServices::PostLocation::hid));
    }
};

// The test process needs an event loop to read the connection but no display of its own, so it
// runs without a GUI application.
QTEST_GUILESS_MAIN(TstWaylandEventServices)
#include "tst_waylandeventservices.moc"
