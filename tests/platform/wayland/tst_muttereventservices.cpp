// The Wayland event services against a real headless mutter: input goes through GNOME's
// remote-desktop session, and a client window on every monitor reports what it receives.
#include "injectorfixture.h"
#include "muttersession.h"

#include "core/clock.h"
#include "core/message.h"
#include "input/inputinjector.h"
#include "platform/wayland/waylandeventservices.h"

#include <QDBusConnection>
#include <QTest>

#include <unistd.h>

Q_DECLARE_METATYPE(tw::ScrollData)
Q_DECLARE_METATYPE(tw::WaylandEventServices::Backend)

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = InjectorFixture::waitMs;
const Rect mainDisplay{0, 0, 1920, 1080};
const Rect secondDisplay{1920, 0, 1440, 900};

} // namespace

class TstMutterEventServices : public QObject {
    Q_OBJECT

  private:
    MutterSession mutter_;
    SteadyClock clock_;
    int buses_ = 0;

    std::unique_ptr<WaylandEventServices> open() {
        // A connection per services, as each program has its own: mutter ties a session to
        // the connection that made it.
        const QDBusConnection bus = mutter_.bus(QStringLiteral("tw-test-%1").arg(++buses_));
        return WaylandEventServices::open({}, QFile::encodeName(mutter_.waylandSocket()), bus);
    }

    // Moves the pointer there and waits until the client reports it there. A window mutter
    // has just shown is still growing into place, and reports positions scaled until it is:
    // the move is made again, a pixel off and back, until the report is exact.
    static bool pointerAt(WaylandEventServices& services, WaylandClientProcess& client, Point p) {
        const QString at = InjectorFixture::at(p);
        QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            services.warpPointer({p.x + 1, p.y});
            services.warpPointer(p);
            if (QTest::qWaitFor(
                    [&] {
                        const QString last = client.last(QStringLiteral("motion"), false);
                        return last == QStringLiteral("motion ") + at ||
                               (last.isEmpty() &&
                                client.all().contains(QStringLiteral("pointer-enter ") + at));
                    },
                    100))
                return true;
        }
        return false;
    }

    // Clicks into the main monitor's window, which takes the keyboard focus then.
    bool focusMain(WaylandEventServices& services, WaylandClientProcess& client) {
        InputInjector injector(services, clock_);
        // Mutter finds the window under the pointer at its next frame; a click before that
        // reaches none.
        if (!pointerAt(services, client, {960, 540}))
            return false;
        injector.setCursor({960, 540});
        injector.handle(msg::MouseButton{0, true, 1, 0});
        injector.handle(msg::MouseButton{0, false, 1, 0});
        // With no keyboard plugged in, mutter gives the seat a keyboard at the first key of
        // the session: a shift tap brings it, and the client binds it.
        injector.handle(msg::Flags{0x38, EventFlag::shift | EventFlag::leftShift});
        injector.handle(msg::Flags{0x38, 0});
        return QTest::qWaitFor(
            [&] {
                return client.last(QStringLiteral("keyboard-enter"), false)
                    .startsWith(QStringLiteral("keyboard-enter 0 0"));
            },
            waitMs);
    }

    // Services with a connection of their own, the client's windows, and the main one focused.
    bool start(InjectorFixture& fixture) {
        return fixture.start(
            open(), mutter_.clientEnvironment(),
            [this](WaylandEventServices& s, WaylandClientProcess& c) { return focusMain(s, c); });
    }

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        QString error;
        QVERIFY2(mutter_.start(&error, {u"1920x1080"_s, u"1440x900"_s}, true), qPrintable(error));
    }

    void cleanupTestCase() { mutter_.stop(); }

    void open_bus_backendChosen_data() {
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<WaylandEventServices::Backend>("backend");
        QTest::addColumn<bool>("trusted");
        // Mutter offers no virtual keyboard or pointer; its service on the bus decides.
        QTest::newRow("mutter on the bus")
            << true << WaylandEventServices::Backend::mutterRemoteDesktop << true;
        QTest::newRow("no bus") << false << WaylandEventServices::Backend::none << false;
    }
    void open_bus_backendChosen() {
        QFETCH(bool, withBus);
        QFETCH(WaylandEventServices::Backend, backend);
        QFETCH(bool, trusted);
        auto services =
            withBus ? open()
                    : WaylandEventServices::open({}, QFile::encodeName(mutter_.waylandSocket()),
                                                 QDBusConnection(QStringLiteral("tw-no-bus")));
        QVERIFY(services);
        QCOMPARE(services->backend(), backend);
        QCOMPARE(services->activeDisplayBounds(), (std::vector<Rect>{mainDisplay, secondDisplay}));
        QCOMPARE(services->accessibilityTrusted(), trusted);
        // Nothing to start again: the session runs, or there is no mutter to ask.
        QVERIFY(!services->requestAccessibility());
        QCOMPARE(services->accessibilityTrusted(), trusted);
        if (trusted)
            QCOMPARE(services->pointerLocation(), (Point{960, 540}));
    }

    void key_usLayout_typesCharacter_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("expected");
        const quint64 shift = EventFlag::shift | EventFlag::leftShift;
        QTest::newRow("a") << 0x00 << quint64{0} << u"key 30 1 a"_s;
        QTest::newRow("shift a") << 0x00 << shift << u"key 30 1 A"_s;
        QTest::newRow("1") << 0x12 << quint64{0} << u"key 2 1 1"_s;
        QTest::newRow("shift 1") << 0x12 << shift << u"key 2 1 exclam"_s;
        QTest::newRow("return") << 0x24 << quint64{0} << u"key 28 1 Return"_s;
    }
    void key_usLayout_typesCharacter() {
        QFETCH(int, code);
        QFETCH(quint64, flags);
        QFETCH(QString, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.keyTypes(static_cast<std::uint16_t>(code), flags, expected);
    }

    void flags_modifiers_reachClient_data() { InjectorFixture::modifierRows(); }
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
            << up << QStringList{u"axis-source 0"_s, u"axis-discrete 0 -1"_s, u"axis 0 -10.00"_s};
        ScrollData right;
        right.delta2 = -3;
        QTest::newRow("wheel right three")
            << right << QStringList{u"axis-discrete 1 1"_s, u"axis 1 10.00"_s};
        ScrollData smooth;
        smooth.continuous = 1;
        smooth.point1 = -12;
        smooth.point2 = 7;
        QTest::newRow("continuous")
            << smooth << QStringList{u"axis-source 1"_s, u"axis 0 11.99"_s, u"axis 1 -6.99"_s};
    }
    void scroll_axes_reachClientWithAmounts() {
        QFETCH(ScrollData, data);
        QFETCH(QStringList, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.injector().setCursor({960, 540});
        f.scrollReachesClient(data, expected);
    }

    void mouseMove_twoMonitors_clampedToNearest_data() {
        InjectorFixture::clampRows();
        // Mutter itself would keep relative motion on the monitor it starts from.
        QTest::newRow("from the main one to below the second")
            << Point{1800, 1000} << Point{1000, 0} << Point{2800, 899};
    }
    void mouseMove_twoMonitors_clampedToNearest() {
        QFETCH(Point, start);
        QFETCH(Point, delta);
        QFETCH(Point, expected);
        InjectorFixture f;
        QVERIFY2(f.start(open(), mutter_.clientEnvironment(),
                         [start](WaylandEventServices& s, WaylandClientProcess& c) {
                             return pointerAt(s, c, start);
                         }),
                 f.error());
        f.moveClamped(delta, expected);
    }

    void systemDefined_mediaKeys_postedAsEvdevKeys_data() {
        QTest::addColumn<int>("keyType");
        QTest::addColumn<QString>("expected");
        QTest::newRow("volume up") << 0 << u"key 115 1 XF86AudioRaiseVolume"_s;
        QTest::newRow("mute") << 7 << u"key 113 1 XF86AudioMute"_s;
        QTest::newRow("play") << 16 << u"key 164 1 XF86AudioPlay"_s;
    }
    void systemDefined_mediaKeys_postedAsEvdevKeys() {
        QFETCH(int, keyType);
        QFETCH(QString, expected);
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        const std::int64_t key = std::int64_t{keyType} << 16;
        f.injector().handle(msg::SystemDefined{8, key | (0x0A << 8), -1});
        f.injector().handle(msg::SystemDefined{8, key | (0x0B << 8), -1});
        const QString up = expected.section(u' ', 0, 1) + QStringLiteral(" 0");
        QTRY_VERIFY2_WITH_TIMEOUT(f.client().has(expected) &&
                                      !f.client().since().filter(up).isEmpty(),
                                  f.seen().constData(), waitMs);
    }

    void releaseAll_keysButtonsModifiersHeld_nothingHeld() {
        InjectorFixture f;
        QVERIFY2(start(f), f.error());
        f.releaseAllLeavesNothingHeld();
    }

    void closed_byMutter_missingUntilAskedAgain() {
        auto services = open();
        QVERIFY(services);
        QVERIFY(services->accessibilityTrusted());
        // Mutter ends a session whose screen cast loses PipeWire, as when the user stops
        // sharing from the desktop's menu.
        mutter_.stopPipeWire();
        QTRY_VERIFY_WITH_TIMEOUT(!services->accessibilityTrusted(), waitMs);
        QVERIFY(
            !services->post(InputEvent::keyboard(0x00, true), EventServices::PostLocation::hid));
        QString error;
        QVERIFY2(mutter_.startPipeWire(&error), qPrintable(error));
        // Not on its own: a new session needs the user's request.
        QVERIFY(!services->accessibilityTrusted());
        QVERIFY(services->requestAccessibility());
        QVERIFY(services->accessibilityTrusted());
        WaylandClientProcess client;
        QVERIFY(client.start(mutter_.clientEnvironment()));
        QVERIFY(focusMain(*services, client));
        client.mark();
        QVERIFY(services->post(InputEvent::keyboard(0x00, true), EventServices::PostLocation::hid));
        QVERIFY(
            services->post(InputEvent::keyboard(0x00, false), EventServices::PostLocation::hid));
        QTRY_VERIFY2_WITH_TIMEOUT(client.has(u"key 30 1 a"_s),
                                  qPrintable(client.since().join(u'|')), waitMs);
    }

    // Last: it ends this test's mutter.
    void closed_mutterGone_missing() {
        auto services = open();
        QVERIFY(services);
        QVERIFY(services->accessibilityTrusted());
        mutter_.stopMutter();
        QTRY_VERIFY_WITH_TIMEOUT(!services->accessibilityTrusted(), waitMs);
        QVERIFY(!services->requestAccessibility());
        QVERIFY(!services->accessibilityTrusted());
    }
};

QTEST_GUILESS_MAIN(TstMutterEventServices)
#include "tst_muttereventservices.moc"
