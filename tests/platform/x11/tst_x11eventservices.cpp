/*
 * Posts input through X11EventServices to a real X server and checks what a second client,
 * XTestClient, receives. Further tests run the other way: they make input on the server and watch
 * handledInputEvents() rise. initTestCase() builds one client and one services object that the
 * tests share, and init() clears the client's event log before each of them. Because the server
 * keeps its state between tests, those that press something must let it go again, which
 * noKeyButtonOrModifierDown() checks in many of them. Posting is asynchronous, so a check first
 * waits for the event or calls sync().
 */
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "input/inputinjector.h"
#include "manualclock.h"
#include "platform/x11/x11eventservices.h"
#include "xtestclient.h"

Q_DECLARE_METATYPE(tw::InputEvent)

#include <X11/XF86keysym.h>
#include <X11/extensions/XTest.h>

#include <string>

using namespace tw;
using test::XTestClient;

namespace {

// The flags state which modifiers should be down with this event. A release built with flags 0
// therefore also asks for the modifiers of its press to be let go.
InputEvent key(std::uint16_t code, bool down, std::uint64_t flags) {
    InputEvent e = InputEvent::keyboard(code, down);
    e.flags = flags;
    return e;
}

InputEvent button(std::int64_t number, bool down, Point at, std::uint64_t flags = 0) {
    const std::uint32_t type =
        number == 0   ? (down ? EventType::leftMouseDown : EventType::leftMouseUp)
        : number == 1 ? (down ? EventType::rightMouseDown : EventType::rightMouseUp)
                      : (down ? EventType::otherMouseDown : EventType::otherMouseUp);
    InputEvent e = InputEvent::mouse(type, at, number);
    e.flags = flags;
    return e;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The detail of an XInput event is the keycode for keys and the button number for buttons.
// Modifiers and position are not compared, so tests look at those in the event itself.
auto isEvent(int type, int detail) {
    return [type, detail](const XTestClient::Event& e) {
        return e.type == type && e.detail == detail;
    };
}

} // namespace

class TestX11EventServices : public QObject {
    Q_OBJECT
    std::unique_ptr<XTestClient> client;
    std::unique_ptr<X11EventServices> services;

    void idle() { services->processPendingEvents(); }
    bool noKeyButtonOrModifierDown() {
        // The server must have handled what the services posted before the client asks for its
        // state, or a release still on its way would look like a held key.
        services->sync();
        client->flush();
        // Caps Lock and Num Lock are masked out because they are locks that stay on with no key
        // held.
        return client->keysDown().none() && client->buttonsDown() == 0 &&
               (client->modifierState() & ~unsigned(LockMask | Mod2Mask)) == 0;
    }

  private Q_SLOTS:
    void initTestCase() {
        client = std::make_unique<XTestClient>();
        QVERIFY(client->ok());
        client->showWindow();
        services = X11EventServices::open();
        QVERIFY(services);
        QVERIFY(services->listenEventAccess());
        QVERIFY(services->createTap(
            [](const InputEvent&) { return EventServices::TapDecision::pass; }));
    }

    void init() {
        QVERIFY(client->marker());
        client->clear();
    }

    // modifierKey is the X keycode of a modifier that the services have to press themselves to
    // match the flags, with 0 for none.
    void post_key_xKeycodeAndModifierState_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<int>("xKeycode");
        QTest::addColumn<unsigned>("mods");
        QTest::addColumn<int>("modifierKey");
        QTest::newRow("a") << 0x00 << quint64(0x100) << 38 << 0u << 0;
        // 0x20102 and 0x20104 differ just in their low bits, and those pick the side: keycode 50
        // is left Shift, 62 is right Shift.
        QTest::newRow("shift a") << 0x00 << quint64(0x20102) << 38 << unsigned(ShiftMask) << 50;
        QTest::newRow("right shift a")
            << 0x00 << quint64(0x20104) << 38 << unsigned(ShiftMask) << 62;
        // 0xC0000 holds Control and Option without a side, and the left key, 37, is expected.
        // Option is checked through Mod1Mask alone.
        QTest::newRow("control option q")
            << 0x0C << quint64(0xC0000) << 24 << unsigned(ControlMask | Mod1Mask) << 37;
        QTest::newRow("command right")
            << 0x7C << quint64(0x100000) << 114 << unsigned(Mod4Mask) << 133;
        QTest::newRow("right command f5")
            << 0x60 << quint64(0x100010) << 71 << unsigned(Mod4Mask) << 134;
        QTest::newRow("keypad 7") << 0x59 << quint64(0) << 79 << 0u << 0;
    }
    void post_key_xKeycodeAndModifierState() {
        QFETCH(int, code);
        QFETCH(quint64, flags);
        QFETCH(int, xKeycode);
        QFETCH(unsigned, mods);
        QFETCH(int, modifierKey);
        const auto c = static_cast<std::uint16_t>(code);
        QVERIFY(services->post(key(c, true, flags), EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_KeyPress, xKeycode)));
        const auto& press = client->events.back();
        // The low eight bits are X's modifiers. Num Lock, Mod2, may be on at the server and says
        // nothing about the post.
        QCOMPARE(press.mods & 0xFF & ~unsigned(Mod2Mask), mods);
        if (modifierKey)
            QVERIFY(std::any_of(client->events.begin(), client->events.end(),
                                isEvent(XI_KeyPress, modifierKey)));
        // With flags 0 the release must also lift the modifier pressed for the key, or the last
        // check fails.
        QVERIFY(services->post(key(c, false, 0), EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, xKeycode)));
        QVERIFY(noKeyButtonOrModifierDown());
    }

    // A key held through the services is repeated only by its sender: the server adds no
    // repeats of its own. The keyboard the user types on, and other programs posting keys,
    // keep the server's repeat.
    void post_keyHeld_noServerRepeat() {
        const int xKeycode = 38;
        auto holdFor = [this](int ms) {
            client->waitFor([](const XTestClient::Event&) { return false; }, ms,
                            [this] { idle(); });
        };
        auto presses = [this, xKeycode] {
            return std::count_if(client->events.begin(), client->events.end(),
                                 isEvent(XI_KeyPress, xKeycode));
        };
        // Well past the server's repeat delay (660 ms on Xvfb).
        const int holdMs = 1500;

        QVERIFY(services->post(key(0, true, 0), EventServices::PostLocation::hid));
        holdFor(holdMs);
        QVERIFY(services->post(key(0, false, 0), EventServices::PostLocation::hid));
        // Input the server makes from XTest can reach us after a later marker: wait for the
        // release itself.
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, xKeycode), 3000, [this] { idle(); }));
        QCOMPARE(presses(), 1);

        client->clear();
        client->physicalKey(xKeycode, true);
        client->flush();
        holdFor(holdMs);
        client->physicalKey(xKeycode, false);
        client->flush();
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, xKeycode), 3000, [this] { idle(); }));
        // After the delay of 660 ms, 840 ms of the 1500 remain, and at least five repeats must
        // fall into them.
        QVERIFY2(presses() > 5, qPrintable(QString::number(presses())));

        QVERIFY(noKeyButtonOrModifierDown());
    }

    // The XTest keyboard repeats again once the services are gone.
    void close_xtestKeyboardRepeat_restored() {
        const int xKeycode = 38;
        // Destroying the services is the step under test. Until initTestCase() below, services is
        // null and idle() must not be called, which is why the waits here take no callback.
        services.reset();
        // A key of the user's keyboard first: the master takes the XTest keyboard's setting
        // again when its events switch back to it.
        client->physicalTap(xKeycode);
        XTestFakeKeyEvent(client->display(), xKeycode, True, 0);
        client->flush();
        client->waitFor([](const XTestClient::Event&) { return false; }, 1500);
        XTestFakeKeyEvent(client->display(), xKeycode, False, 0);
        client->flush();
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, xKeycode)));
        const auto presses = std::count_if(client->events.begin(), client->events.end(),
                                           isEvent(XI_KeyPress, xKeycode));
        QVERIFY2(presses > 5, qPrintable(QString::number(presses)));
        initTestCase();
    }

    // The wheel takes X buttons 4 to 7, so wire numbers from 3 on are shifted by 5: 3 becomes 8
    // and 5 becomes 10. X also counts middle as 2 and right as 3, the reverse of the wire.
    void post_button_xButtonAtLocation_data() {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<int>("xButton");
        QTest::newRow("left") << qint64(0) << 1;
        QTest::newRow("right") << qint64(1) << 3;
        QTest::newRow("middle") << qint64(2) << 2;
        QTest::newRow("back") << qint64(3) << 8;
        QTest::newRow("forward") << qint64(4) << 9;
        QTest::newRow("tenth") << qint64(5) << 10;
    }
    void post_button_xButtonAtLocation() {
        QFETCH(qint64, number);
        QFETCH(int, xButton);
        const Point at{120 + double(number), 210};
        QVERIFY(
            services->post(button(number, true, at, 0x40001), EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_ButtonPress, xButton)));
        const auto press = client->events.back();
        QCOMPARE(press.x, at.x);
        QCOMPARE(press.y, at.y);
        QCOMPARE(press.mods & unsigned(ControlMask), unsigned(ControlMask));
        QVERIFY(services->post(button(number, false, at), EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_ButtonRelease, xButton)));
        // Control has to go up before the button does: the release event itself must already show
        // no Control.
        QCOMPARE(client->events.back().mods & unsigned(ControlMask), 0u);
        QVERIFY(noKeyButtonOrModifierDown());
    }

    void post_noXForm_droppedAndFalse_data() {
        QTest::addColumn<InputEvent>("event");
        QTest::newRow("unknown key") << key(0x7F, true, 0);
        // Wire button 400 would be 405, past X's limit of 255. Button 100 gives 105, which X can
        // number but the device does not have.
        QTest::newRow("button beyond X") << button(400, true, {1, 1});
        QTest::newRow("button beyond the device") << button(100, true, {1, 1});
        // The data word holds the key type in its upper half and 0x0A, for down, in the byte above
        // the lowest. Here the type is 6.
        InputEvent power = InputEvent::systemDefinedEvent(8, (6 << 16) | (0x0A << 8), -1);
        QTest::newRow("power key") << power;
        // 0xA00 is key type 0 going down, which under subtype 8 is volume up. The subtype 7 alone
        // makes it undeliverable.
        InputEvent otherSubtype = InputEvent::systemDefinedEvent(7, 0xA00, -1);
        QTest::newRow("other subtype") << otherSubtype;
        InputEvent scroll = InputEvent::scrollWheel();
        // A million lines would mean a million button clicks, so the event is refused as a whole.
        scroll.setIntegerField(EventField::scrollDelta1, 1'000'000);
        QTest::newRow("huge scroll") << scroll;
        InputEvent tablet;
        tablet.type = EventType::tabletProximity;
        QTest::newRow("tablet") << tablet;
    }
    void post_noXForm_droppedAndFalse() {
        QFETCH(InputEvent, event);
        QVERIFY(!services->post(event, EventServices::PostLocation::hid));
        services->sync();
        QVERIFY(client->marker([this] { idle(); }));
        // Motion may appear because the button rows carry a location too. A key or button event
        // would mean that part of a refused event went out.
        for (const auto& e : client->events)
            QVERIFY(e.type == test::markerEventType || e.type == XI_Motion);
    }

    void post_motion_pointerAtLocation() {
        InputEvent e = InputEvent::mouse(EventType::mouseMoved, {321, 234}, 0);
        QVERIFY(services->post(e, EventServices::PostLocation::hid));
        QVERIFY(client->waitFor([](const XTestClient::Event& ev) {
            return ev.type == XI_Motion && ev.x == 321 && ev.y == 234;
        }));
        QCOMPARE(services->pointerLocation(), std::optional<Point>(Point{321, 234}));
    }

    // Signs choose the wheel button: on axis 1 up is 4 and down is 5, on axis 2 a positive value
    // is left, 6, and a negative one right, 7.
    void post_scroll_wheelClicksWithCarry_data() {
        QTest::addColumn<QList<double>>("axis1");
        QTest::addColumn<QList<double>>("axis2");
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<QList<int>>("buttons");
        QTest::newRow("two up") << QList<double>{2} << QList<double>{0} << false
                                << QList<int>{4, 4};
        QTest::newRow("one down") << QList<double>{-1} << QList<double>{0} << false
                                  << QList<int>{5};
        QTest::newRow("left") << QList<double>{0} << QList<double>{1} << false << QList<int>{6};
        QTest::newRow("right") << QList<double>{0} << QList<double>{-2} << false
                               << QList<int>{7, 7};
        // 0.5 and 0.5 make one click, and the third 0.5 is kept without a click.
        QTest::newRow("halves carried")
            << QList<double>{0.5, 0.5, 0.5} << QList<double>{0, 0, 0} << true << QList<int>{4};
        // Twice -0.75 is -1.5 and gives one click down. It is still one if the 0.5 of the row
        // above is carried in, since 0.5 - 1.5 is -1.
        QTest::newRow("fractions down")
            << QList<double>{-0.75, -0.75} << QList<double>{0, 0} << true << QList<int>{5};
    }
    void post_scroll_wheelClicksWithCarry() {
        QFETCH(QList<double>, axis1);
        QFETCH(QList<double>, axis2);
        QFETCH(bool, continuous);
        QFETCH(QList<int>, buttons);
        for (int i = 0; i < axis1.size(); ++i) {
            InputEvent e = InputEvent::scrollWheel();
            e.location = {200, 200};
            e.setIntegerField(EventField::scrollContinuous, continuous ? 1 : 0);
            if (continuous) {
                e.setDoubleField(EventField::scrollFixed1, axis1[i]);
                e.setDoubleField(EventField::scrollFixed2, axis2[i]);
                // Whole-line fields are ignored for continuous scrolling.
                e.setIntegerField(EventField::scrollDelta1, 7);
            } else {
                e.setIntegerField(EventField::scrollDelta1, static_cast<std::int64_t>(axis1[i]));
                e.setIntegerField(EventField::scrollDelta2, static_cast<std::int64_t>(axis2[i]));
            }
            QVERIFY(services->post(e, EventServices::PostLocation::hid));
        }
        services->sync();
        QVERIFY(client->marker());
        QList<int> got;
        for (const auto& ev : client->events) {
            // The server marks button events it derived from other input as emulated. Skipping
            // those counts a click once.
            if (ev.type == XI_ButtonPress && !(ev.flags & XIPointerEmulated))
                got.append(ev.detail);
        }
        QCOMPARE(got, buttons);
    }

    void post_systemDefined_mediaKeyPressAndRelease_data() {
        QTest::addColumn<int>("keyType");
        QTest::addColumn<unsigned long>("keysym");
        QTest::newRow("volume up") << 0 << static_cast<unsigned long>(XF86XK_AudioRaiseVolume);
        QTest::newRow("volume down") << 1 << static_cast<unsigned long>(XF86XK_AudioLowerVolume);
        QTest::newRow("mute") << 7 << static_cast<unsigned long>(XF86XK_AudioMute);
        QTest::newRow("play") << 16 << static_cast<unsigned long>(XF86XK_AudioPlay);
        QTest::newRow("next") << 17 << static_cast<unsigned long>(XF86XK_AudioNext);
        QTest::newRow("brightness up") << 2 << static_cast<unsigned long>(XF86XK_MonBrightnessUp);
    }
    void post_systemDefined_mediaKeyPressAndRelease() {
        QFETCH(int, keyType);
        QFETCH(unsigned long, keysym);
        // The keycode is looked up in the server's current keymap, since media keys are expected
        // by symbol and not by a fixed number. Zero means that no key has the symbol.
        const int xKeycode = XKeysymToKeycode(client->display(), keysym);
        QVERIFY(xKeycode != 0);
        // For mute, type 7, 7 << 16 with 0x0A << 8 is 0x70A00 for down, and 0x0B in the same byte
        // makes 0x70B00 for up.
        const InputEvent down =
            InputEvent::systemDefinedEvent(8, (keyType << 16) | (0x0A << 8), -1);
        const InputEvent up = InputEvent::systemDefinedEvent(8, (keyType << 16) | (0x0B << 8), -1);
        QVERIFY(services->post(down, EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_KeyPress, xKeycode)));
        QVERIFY(services->post(up, EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, xKeycode)));
    }

    void releaseAll_injectorHoldingEverything_nothingDown() {
        ManualClock clock;
        InputInjector injector(*services, clock);
        // The flags grow as keys go down: 0x20102 is Shift, and 0x62102 adds Control with its
        // right-side bit.
        injector.handle(msg::Flags{0x38, 0x20102});
        injector.handle(msg::Flags{0x3E, 0x62102});
        injector.handle(msg::Key{0x00, true, 0x62102, false});
        injector.handle(msg::Key{0x7B, true, 0x62102, false});
        injector.handle(msg::MouseButton{0, true, 1, 0x62102});
        injector.handle(msg::MouseButton{2, true, 1, 0x62102});
        injector.handle(msg::MouseButton{3, true, 1, 0x62102});
        services->sync();
        QVERIFY(client->keysDown()[38]);
        QVERIFY(client->keysDown()[50]);
        QVERIFY(client->keysDown()[105]);
        QVERIFY(client->buttonsDown() & Button1Mask);
        injector.releaseAll();
        QVERIFY(noKeyButtonOrModifierDown());
    }

    void postModifierRelease_modifiersHeldByProgram_released() {
        // 0x140008 holds Control and Command. The key's release repeats these flags, so the
        // modifiers stay down after it.
        QVERIFY(services->post(key(0x00, true, 0x140008), EventServices::PostLocation::hid));
        QVERIFY(services->post(key(0x00, false, 0x140008), EventServices::PostLocation::hid));
        services->sync();
        QVERIFY(client->modifierState() & (ControlMask | Mod4Mask));
        // Key 55 is left Command, but flags 0 ask for no modifiers at all, so Control must go up
        // with it.
        InputEvent release = InputEvent::keyboard(55, false);
        release.type = EventType::flagsChanged;
        release.flags = 0;
        QVERIFY(services->post(release, EventServices::PostLocation::session));
        QVERIFY(noKeyButtonOrModifierDown());
    }

    void post_capsLockFlags_togglesLockToMatch() {
        // Caps Lock is a state to match and not a key to hold: the flag bit says whether the lock
        // should be on.
        InputEvent caps = InputEvent::keyboard(0x39, true);
        caps.type = EventType::flagsChanged;
        caps.flags = EventFlag::capsLock | 0x100;
        QVERIFY(services->post(caps, EventServices::PostLocation::hid));
        services->sync();
        QCOMPARE(client->modifierState() & unsigned(LockMask), unsigned(LockMask));
        // A plain key without the bit unlocks it again, since the flags carry the lock state.
        QVERIFY(services->post(key(0x00, true, 0x100), EventServices::PostLocation::hid));
        QVERIFY(services->post(key(0x00, false, 0x100), EventServices::PostLocation::hid));
        services->sync();
        QCOMPARE(client->modifierState() & unsigned(LockMask), 0u);
        QVERIFY(noKeyButtonOrModifierDown());
    }

    void post_keys_notReadBackWhilePhysicalKeysAre() {
        // Input of earlier tests is read before the count is taken, or it would be charged to this
        // one.
        services->sync();
        idle();
        const std::uint64_t before = services->handledInputEvents();
        QVERIFY(services->post(key(0x00, true, 0x20102), EventServices::PostLocation::hid));
        QVERIFY(services->post(key(0x00, false, 0), EventServices::PostLocation::hid));
        QVERIFY(client->waitFor(isEvent(XI_KeyRelease, 38)));
        // The services get a full chance to read the posted key before the count is compared,
        // otherwise it could be unchanged for the wrong reason.
        services->sync();
        idle();
        QCOMPARE(services->handledInputEvents(), before);
        client->physicalTap(38);
        // The comma expression runs idle() before each look at the count. A tap is a press and a
        // release, hence 2.
        QTRY_VERIFY_WITH_TIMEOUT((idle(), services->handledInputEvents() >= before + 2), 3000);
    }

    void hierarchyChanged_keyboardAdded_itsKeysRead() {
        Display* dpy = client->display();
        XIAddMasterInfo add{};
        // XIAddMaster creates a pointer and keyboard pair, each with an XTEST device, named after
        // the given name.
        add.type = XIAddMaster;
        add.name = const_cast<char*>("Extra");
        add.send_core = True;
        add.enable = True;
        QCOMPARE(XIChangeHierarchy(dpy, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1),
                 Success);
        XSync(dpy, False);
        int count = 0;
        int master = -1;
        int keyboard = -1;
        XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (std::string(info[i].name) == "Extra pointer")
                master = info[i].deviceid;
            if (std::string(info[i].name) == "Extra XTEST keyboard")
                keyboard = info[i].deviceid;
        }
        XIFreeDeviceInfo(info);
        QVERIFY(master > 0 && keyboard > 0);
        // Set up once both ids are known. It takes the devices away even when a check below
        // returns early, so that later tests meet the usual ones.
        auto removeMaster = qScopeGuard([&] {
            XIRemoveMasterInfo remove{};
            remove.type = XIRemoveMaster;
            remove.deviceid = master;
            remove.return_mode = XIFloating;
            XIChangeHierarchy(dpy, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
            XSync(dpy, False);
        });
        // The services select the new keyboard as they read of it.
        const std::uint64_t before = services->handledInputEvents();
        QTRY_VERIFY_WITH_TIMEOUT((idle(), services->handledInputEvents() > before), 3000);
        // Further events about the new devices are read before the second count, so that its rise
        // can be put down to the key below.
        services->sync();
        idle();
        const std::uint64_t added = services->handledInputEvents();
        XDevice* device = XOpenDevice(dpy, static_cast<XID>(keyboard));
        QVERIFY(device);
        XTestFakeDeviceKeyEvent(dpy, device, 38, True, nullptr, 0, CurrentTime);
        XTestFakeDeviceKeyEvent(dpy, device, 38, False, nullptr, 0, CurrentTime);
        XCloseDevice(dpy, device);
        // The services read on another connection, so the requests must leave this one's buffer
        // before the wait.
        XFlush(dpy);
        QTRY_VERIFY_WITH_TIMEOUT((idle(), services->handledInputEvents() >= added + 2), 3000);
    }

    void warpPointer_location_readBack() {
        services->warpPointer({50, 60});
        QCOMPARE(services->pointerLocation(), std::optional<Point>(Point{50, 60}));
        services->hideCursor();
        services->showCursor();
        QCOMPARE(services->pointerLocation(), std::optional<Point>(Point{50, 60}));
    }

    void activeDisplayBounds_twoMonitors_twoRectangles() {
        QCOMPARE(services->activeDisplayBounds(), (std::vector<Rect>{{0, 0, 1280, 800}}));
        // The geometry is pixels/millimetres for width and height, then the offset: two halves of
        // 640 make up the 1280 columns. The star marks the primary monitor and is not part of the
        // name, so Left is deleted without it.
        QVERIFY(run(QStringLiteral("xrandr"),
                    {QStringLiteral("--setmonitor"), QStringLiteral("*Left"),
                     QStringLiteral("640/163x800/203+0+0"), QStringLiteral("screen")}));
        QVERIFY(run(QStringLiteral("xrandr"),
                    {QStringLiteral("--setmonitor"), QStringLiteral("Right"),
                     QStringLiteral("640/163x800/203+640+0"), QStringLiteral("none")}));
        QCOMPARE(services->activeDisplayBounds(),
                 (std::vector<Rect>{{0, 0, 640, 800}, {640, 0, 640, 800}}));
        run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("Right")});
        run(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("Left")});
    }

    // Key 0 is the place of A on a US keyboard, where the French layout has Q. Key 0x2B gives a
    // comma or a semicolon in the same way.
    void keyName_layouts_followCurrentKeymap_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("comma");
        QTest::newRow("us") << QStringLiteral("us") << QStringLiteral("A") << QStringLiteral(",");
        QTest::newRow("fr") << QStringLiteral("fr") << QStringLiteral("Q") << QStringLiteral(";");
        QTest::newRow("de") << QStringLiteral("de") << QStringLiteral("A") << QStringLiteral(",");
    }
    void keyName_layouts_followCurrentKeymap() {
        QFETCH(QString, layout);
        QFETCH(QString, a);
        QFETCH(QString, comma);
        QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), layout}));
        auto translate = [this](std::uint16_t code) { return services->keyLayoutName(code); };
        QCOMPARE(Hotkey::keyName(0, translate), a);
        QCOMPARE(Hotkey::keyName(0x2B, translate), comma);
        // Return has a fixed symbol in the layouts tested, and a key without a name shows its
        // number, 0x6E being 110.
        QCOMPARE(Hotkey::keyName(36, translate), QStringLiteral("↩"));
        QCOMPARE(Hotkey::keyName(0x6E, translate), QStringLiteral("#110"));
        // 0x140000 is Control and Command, shown in that order before the key name.
        QCOMPARE((Hotkey{0, 0x140000}.display(translate)), QStringLiteral("⌃⌘") + a);
    }

    void cleanupTestCase() {
        run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
    }
};

QTEST_GUILESS_MAIN(TestX11EventServices)
#include "tst_x11eventservices.moc"
