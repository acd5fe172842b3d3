// Remote mode on Wayland against a real headless sway: the test client's virtual keyboard and
// pointer stand in for the physical devices, and its window tells what still reaches other
// programs; the capture rules turn what the capture window reads into messages.
#include "capturefixture.h"
#include "swayservices.h"

#include "core/message.h"
#include "input/inputcapture.h"
#include "platform/wayland/waylandeventservices.h"

#include <QTest>

#include <unistd.h>

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 5000;
constexpr std::uint64_t nc = EventFlag::nonCoalesced;
constexpr std::uint64_t leftShift = EventFlag::shift | EventFlag::leftShift;
constexpr std::uint64_t rightControl = EventFlag::control | EventFlag::rightControl;

ScrollData wheel(std::int64_t lines1, std::int64_t lines2) {
    ScrollData d;
    d.delta1 = lines1;
    d.delta2 = lines2;
    d.fixed1 = static_cast<double>(lines1);
    d.fixed2 = static_cast<double>(lines2);
    d.point1 = 10 * lines1;
    d.point2 = 10 * lines2;
    d.flags = nc;
    return d;
}

// What reaches another program's window: input of any kind.
QStringList inputLines(const QStringList& lines) {
    QStringList input;
    for (const QString& l : lines) {
        for (const char* prefix : {"key ", "button ", "motion ", "axis", "pointer-enter"}) {
            if (l.startsWith(QLatin1String(prefix)))
                input << l;
        }
    }
    return input;
}

} // namespace

class TstWaylandCapture : public QObject {
    Q_OBJECT

  private:
    SwaySession sway_;
    CaptureFixture c_;

    // The pointer parked over the client's window, where it comes back after remote mode.
    bool open(const SwaySession& sway, int windows = 1) {
        return c_.start(
            sway.clientEnvironment(), windows, [&sway] { return SwayServices::open(sway); },
            u"abs 640 400"_s);
    }

    bool goRemote() {
        c_.capture->setRemote(true);
        return !c_.services->remoteGrabRefused() && c_.services->capture().focused();
    }

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        QString error;
        QVERIFY2(sway_.start(SwaySession::lockingConfig, &error), qPrintable(error));
    }

    void cleanup() { c_.reset(); }

    void cleanupTestCase() { sway_.stop(); }

    void inputMonitoring_swayOffersLockAndRelativeMotion_granted() {
        QVERIFY(open(sway_));
        QVERIFY(c_.services->listenEventAccess());
        QVERIFY(c_.capture->hasTap());
        // Nothing is shown until remote mode begins.
        QVERIFY(!c_.services->capture().shown());
    }

    void remote_physicalInput_forwardedAsOnX11_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<Messages>("expected");
        QTest::newRow("key") << QStringList{u"key 30 1"_s, u"key 30 0"_s}
                             << Messages{msg::Key{0x00, true, nc, false},
                                         msg::Key{0x00, false, nc, false}};
        QTest::newRow("shifted key")
            << QStringList{u"key 42 1"_s, u"key 30 1"_s, u"key 30 0"_s, u"key 42 0"_s}
            << Messages{msg::Flags{0x38, nc | leftShift}, msg::Key{0x00, true, nc | leftShift},
                        msg::Key{0x00, false, nc | leftShift}, msg::Flags{0x38, nc}};
        QTest::newRow("right control")
            << QStringList{u"key 97 1"_s, u"key 97 0"_s}
            << Messages{msg::Flags{0x3E, nc | rightControl}, msg::Flags{0x3E, nc}};
        QTest::newRow("caps lock on, then a key")
            << QStringList{u"key 58 1"_s, u"key 58 0"_s, u"key 16 1"_s, u"key 16 0"_s}
            << Messages{msg::Flags{0x39, nc | EventFlag::capsLock},
                        msg::Flags{0x39, nc | EventFlag::capsLock},
                        msg::Key{0x0C, true, nc | EventFlag::capsLock},
                        msg::Key{0x0C, false, nc | EventFlag::capsLock}};
        QTest::newRow("volume up")
            << QStringList{u"key 115 1"_s, u"key 115 0"_s}
            << Messages{msg::SystemDefined{8, 0x0A00, -1}, msg::SystemDefined{8, 0x0B00, -1}};
        QTest::newRow("double click")
            << QStringList{u"button 272 1"_s, u"button 272 0"_s, u"button 272 1"_s,
                           u"button 272 0"_s}
            << Messages{msg::MouseButton{0, true, 1, nc}, msg::MouseButton{0, false, 1, nc},
                        msg::MouseButton{0, true, 2, nc}, msg::MouseButton{0, false, 2, nc}};
        QTest::newRow("moved between clicks: two single clicks")
            << QStringList{u"button 272 1"_s, u"button 272 0"_s, u"rel 30 0"_s, u"button 272 1"_s,
                           u"button 272 0"_s}
            << Messages{msg::MouseButton{0, true, 1, nc}, msg::MouseButton{0, false, 1, nc},
                        msg::MouseMove{30, 0}, msg::MouseButton{0, true, 1, nc},
                        msg::MouseButton{0, false, 1, nc}};
        QTest::newRow("right and middle")
            << QStringList{u"button 273 1"_s, u"button 274 1"_s, u"button 274 0"_s,
                           u"button 273 0"_s}
            << Messages{msg::MouseButton{1, true, 1, nc}, msg::MouseButton{2, true, 1, nc},
                        msg::MouseButton{2, false, 1, nc}, msg::MouseButton{1, false, 1, nc}};
        QTest::newRow("motion and a drag")
            << QStringList{u"rel 5 -3"_s, u"button 272 1"_s, u"rel -2.5 4"_s, u"button 272 0"_s}
            << Messages{msg::MouseMove{5, -3}, msg::MouseButton{0, true, 1, nc},
                        msg::MouseMove{-2.5, 4}, msg::MouseButton{0, false, 1, nc}};
        QTest::newRow("wheel up two, right one")
            << QStringList{u"wheel 0 -2"_s, u"wheel 1 1"_s}
            << Messages{msg::Scroll{wheel(2, 0)}, msg::Scroll{wheel(0, -1)}};
        ScrollData smooth;
        smooth.continuous = 1;
        smooth.delta1 = -1;
        smooth.fixed1 = -1.5;
        smooth.point1 = -15;
        smooth.flags = nc;
        QTest::newRow("finger scrolling")
            << QStringList{u"smooth 0 22.5"_s} << Messages{msg::Scroll{smooth}};
    }
    void remote_physicalInput_forwardedAsOnX11() {
        QFETCH(QStringList, commands);
        QFETCH(Messages, expected);
        QVERIFY(open(sway_));
        QVERIFY(goRemote());
        c_.client->mark();
        for (const QString& command : commands)
            QVERIFY(c_.client->send(command));
        QTRY_VERIFY2_WITH_TIMEOUT(c_.messages.size() >= expected.size(),
                                  qPrintable(CaptureFixture::describe(c_.messages)), waitMs);
        QVERIFY2(c_.messages == expected, qPrintable(CaptureFixture::describe(c_.messages)));
        // The client's window saw none of it.
        QCOMPARE(inputLines(c_.client->since()), QStringList{});
    }

    void remote_keyHeld_repeatsAtTheKeyboardsRate() {
        QVERIFY(open(sway_));
        QVERIFY(goRemote());
        QVERIFY(c_.client->send(u"key 30 1"_s));
        const msg::Key repeat{0x00, true, nc, true};
        QTRY_VERIFY_WITH_TIMEOUT(c_.messages.size() >= 3, waitMs);
        QVERIFY(c_.client->send(u"key 30 0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(c_.messages.back() == Message(msg::Key{0x00, false, nc, false}),
                                 waitMs);
        QCOMPARE(c_.messages.front(), Message(msg::Key{0x00, true, nc, false}));
        for (std::size_t i = 1; i + 1 < c_.messages.size(); ++i)
            QCOMPARE(c_.messages[i], Message(repeat));
    }

    void remote_pointerLockedInPlace_cursorComesBackWhereItWas() {
        QVERIFY(open(sway_));
        QVERIFY(goRemote());
        QTRY_VERIFY_WITH_TIMEOUT(c_.services->capture().pointerLocked(), waitMs);
        for (int i = 0; i < 5; ++i)
            QVERIFY(c_.client->send(u"rel 300 200"_s));
        QTRY_COMPARE_WITH_TIMEOUT(c_.messages.size(), std::size_t{5}, waitMs);
        c_.client->mark();
        c_.capture->setRemote(false);
        QVERIFY(!c_.services->capture().shown());
        // The window under it gets the pointer back at the place it had before.
        QTRY_VERIFY2_WITH_TIMEOUT(c_.client->has(u"pointer-enter 640.00 400.00"_s),
                                  qPrintable(c_.client->since().join(u'|')), waitMs);
    }

    void remote_shortcut_reportedNotForwarded() {
        QVERIFY(open(sway_));
        QVERIFY(goRemote());
        // Control, Option (Alt), Command (Super) and the left arrow: "Go to this Mac".
        for (const char* c : {"key 29 1", "key 56 1", "key 125 1", "key 105 1", "key 105 0",
                              "key 125 0", "key 56 0", "key 29 0"})
            QVERIFY(c_.client->send(QString::fromLatin1(c)));
        QTRY_COMPARE_WITH_TIMEOUT(c_.hotkeys, std::vector<HotkeyKind>{HotkeyKind::thisMac}, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(c_.messages.size(), std::size_t{6}, waitMs);
        for (const Message& m : c_.messages)
            QVERIFY2(std::holds_alternative<msg::Flags>(m),
                     qPrintable(CaptureFixture::describe(c_.messages)));
    }

    void remote_focusTakenByAnotherWindow_lossReported() {
        QVERIFY(open(sway_));
        bool lost = false;
        c_.services->setOnRemoteGrabLost([&lost] { lost = true; });
        QVERIFY(goRemote());
        QVERIFY(c_.client->send(u"window"_s));
        // Sway lists the window once it has mapped it.
        QTRY_VERIFY_WITH_TIMEOUT(sway_.swaymsg({u"[title=\"twinhollow other\"] focus"_s}), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(lost, waitMs);
        QVERIFY(!c_.services->capture().focused());
        // The owner takes it down; what the other window's keyboard gets is the user's again.
        c_.capture->setRemote(false);
        QVERIFY(!c_.services->capture().shown());
    }

    void remote_pointerNotLocked_leavingTheWindowIsALoss() {
        // Without a seat block sway 1.7 does not lock: the pointer can reach the next output,
        // and there act on another window while the keyboard focus stays here.
        SwaySession unlocked;
        QString error;
        QVERIFY2(unlocked.start("output HEADLESS-1 resolution 1280x800 position 0 0\n"
                                "output HEADLESS-2 resolution 1280x800 position 1280 0\n"
                                "focus_follows_mouse no\n"
                                "default_border none\n"
                                "xwayland disable\n",
                                &error),
                 qPrintable(error));
        QVERIFY(unlocked.swaymsg({u"create_output"_s}));
        QVERIFY(open(unlocked, 2));
        bool lost = false;
        c_.services->setOnRemoteGrabLost([&lost] { lost = true; });
        QVERIFY(goRemote());
        QVERIFY(!c_.services->capture().pointerLocked());
        QVERIFY(c_.client->send(u"rel 1000 0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(lost, waitMs);
        c_.capture->setRemote(false);
        cleanup();
        unlocked.stop();
    }
};

QTEST_GUILESS_MAIN(TstWaylandCapture)
#include "tst_waylandcapture.moc"
