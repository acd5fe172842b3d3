/*
 * Checks how an injector turns incoming control messages into posted input events, against a fake
 * event service and a hand-driven clock. A test sends messages through handle(), then reads the
 * recorded events and the injector's own state: cursor, held keys, held buttons and modifier
 * flags. That state lasts between messages, so the order of calls inside a test decides the
 * result. A fresh rig in each run keeps it from leaking into the next. Slots ending in _data
 * supply the rows that QTest feeds to the slot of the same name.
 */
#include "fake/fakeeventservices.h"
#include "input/inputinjector.h"

#include "manualclock.h"

#include <QTest>

using namespace tw;

// Lets QTest columns store a Message in a QVariant, which the tables of whole messages below need.
// The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(tw::Message)

class TestInputInjector : public QObject {
    Q_OBJECT

    struct Rig {
        // Services and clock must stay declared above the injector: members are built in
        // declaration order, and the injector is handed both.
        FakeEventServices services;
        ManualClock clock;
        InputInjector injector{services, clock};
        Rig() {
            // Two displays side by side, the second one taller: x runs from 0 to 1440, then from
            // 1440 to 3360. The injector already exists when this body runs, so the tests rely on
            // it looking up displays and pointer later, while handling.
            services.displays = {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
            services.pointer = Point{100, 100};
        }
        // Needs at least one posted event, since back() on an empty container is undefined. The
        // reference goes stale once more events are posted or the record is cleared.
        const InputEvent& last() const { return services.posted.back().event; }
    };

  private Q_SLOTS:
    // The key goes down with 0x20000 but must come up with no flags. That keyUp is also the last
    // event, so a key's flags alone do not cause a modifier release after it.
    void releaseAll_afterKeyDown_keyUpWithNoFlags() {
        Rig r;
        r.injector.handle(msg::Key{0, true, 0x20000, false});
        QCOMPARE(r.last().type, EventType::keyDown);
        QCOMPARE(r.last().flags, quint64(0x20000));
        r.injector.releaseAll();
        QCOMPARE(r.last().type, EventType::keyUp);
        QCOMPARE(r.last().integerField(EventField::keycode), 0);
        QCOMPARE(r.last().flags, quint64(0));
        QVERIFY(r.injector.keysDown().empty());
    }

    void handle_repeatedKeyDown_autorepeatFieldAndOneEntry() {
        Rig r;
        r.injector.handle(msg::Key{4, true, 0, false});
        QCOMPARE(r.last().integerField(EventField::autorepeat), 0);
        r.injector.handle(msg::Key{4, true, 0, true});
        QCOMPARE(r.last().integerField(EventField::autorepeat), 1);
        // Held keys form a set, so the repeat of key 4 adds no second entry and a later release
        // sends one keyUp for it.
        QCOMPARE(r.injector.keysDown(), (std::set<std::uint16_t>{4}));
        QCOMPARE(r.injector.flags(), quint64(0));
    }

    void handle_everyEvent_taggedAtHidLevel() {
        Rig r;
        r.injector.handle(msg::Key{1, true, 0, false});
        r.injector.handle(msg::Flags{56, 0x20000});
        r.injector.handle(msg::MouseMove{1, 1});
        r.injector.handle(msg::MouseButton{0, true, 1, 0});
        r.injector.handle(msg::Scroll{});
        r.injector.handle(msg::SystemDefined{8, 0xA00, 0});
        r.injector.releaseAll();
        // Six messages give six events, and releaseAll adds a keyUp and a mouse-up, making eight.
        // No modifier release follows, because the button's flags of 0 had replaced the 0x20000
        // from the Flags message.
        QCOMPARE(r.services.posted.size(), size_t(8));
        for (const auto& p : r.services.posted) {
            QVERIFY(p.event.isInjected());
            QVERIFY(p.location == EventServices::PostLocation::hid);
        }
    }

    // With several buttons held, left wins over right and right over the others, whatever the
    // order of pressing. The reported button number follows the winner: 5 then 1 gives a right
    // drag with number 1.
    void moveMouse_buttonsHeld_dragType_data() {
        QTest::addColumn<QList<qint64>>("buttons");
        QTest::addColumn<quint32>("type");
        QTest::addColumn<qint64>("button");
        QTest::newRow("none") << QList<qint64>{} << EventType::mouseMoved << qint64(0);
        QTest::newRow("left") << QList<qint64>{0} << EventType::leftMouseDragged << qint64(0);
        QTest::newRow("right") << QList<qint64>{1} << EventType::rightMouseDragged << qint64(1);
        QTest::newRow("middle") << QList<qint64>{2} << EventType::otherMouseDragged << qint64(2);
        QTest::newRow("left and right")
            << QList<qint64>{1, 0} << EventType::leftMouseDragged << qint64(0);
        QTest::newRow("right and other")
            << QList<qint64>{5, 1} << EventType::rightMouseDragged << qint64(1);
    }
    void moveMouse_buttonsHeld_dragType() {
        QFETCH(QList<qint64>, buttons);
        QFETCH(quint32, type);
        QFETCH(qint64, button);
        Rig r;
        for (qint64 b : buttons)
            r.injector.handle(msg::MouseButton{b, true, 1, 0});
        r.injector.handle(msg::MouseMove{3, 0});
        QCOMPARE(r.last().type, type);
        QCOMPARE(r.last().integerField(EventField::buttonNumber), button);
    }

    void moveMouse_afterLeftDown_draggedFromCursor() {
        Rig r;
        r.injector.handle(msg::MouseButton{0, true, 1, 0});
        // The press takes its position from the real pointer at 100,100, and the drag then adds
        // its 3 to that.
        QCOMPARE(r.last().location, (Point{100, 100}));
        r.injector.handle(msg::MouseMove{3, 0});
        QCOMPARE(r.last().type, EventType::leftMouseDragged);
        QCOMPARE(r.last().integerField(EventField::deltaX), 3);
        QCOMPARE(r.last().location, (Point{103, 100}));
        QCOMPARE(r.injector.cursor(), (Point{103, 100}));
    }

    // Click counts below 1 are raised to 1, so 0 and -4 both give state 1, while larger counts
    // pass unchanged.
    void postButton_clicks_clickState_data() {
        QTest::addColumn<qint64>("clicks");
        QTest::addColumn<qint64>("state");
        QTest::newRow("zero") << qint64(0) << qint64(1);
        QTest::newRow("negative") << qint64(-4) << qint64(1);
        QTest::newRow("one") << qint64(1) << qint64(1);
        QTest::newRow("double") << qint64(2) << qint64(2);
        QTest::newRow("triple") << qint64(3) << qint64(3);
    }
    void postButton_clicks_clickState() {
        QFETCH(qint64, clicks);
        QFETCH(qint64, state);
        Rig r;
        r.injector.handle(msg::MouseButton{2, true, clicks, 0});
        QCOMPARE(r.last().type, EventType::otherMouseDown);
        QCOMPARE(r.last().integerField(EventField::clickState), state);
        QCOMPARE(r.last().integerField(EventField::buttonNumber), 2);
    }

    // Buttons 0 and 1 have event types of their own. Any other number, such as 7 here, shares the
    // "other" types and is told apart by the button number field.
    void postButton_types_byButtonAndDirection_data() {
        QTest::addColumn<qint64>("button");
        QTest::addColumn<bool>("down");
        QTest::addColumn<quint32>("type");
        QTest::newRow("left down") << qint64(0) << true << EventType::leftMouseDown;
        QTest::newRow("left up") << qint64(0) << false << EventType::leftMouseUp;
        QTest::newRow("right down") << qint64(1) << true << EventType::rightMouseDown;
        QTest::newRow("right up") << qint64(1) << false << EventType::rightMouseUp;
        QTest::newRow("other down") << qint64(7) << true << EventType::otherMouseDown;
        QTest::newRow("other up") << qint64(7) << false << EventType::otherMouseUp;
    }
    void postButton_types_byButtonAndDirection() {
        QFETCH(qint64, button);
        QFETCH(bool, down);
        QFETCH(quint32, type);
        Rig r;
        r.injector.handle(msg::MouseButton{button, down, 1, 0});
        QCOMPARE(r.last().type, type);
    }

    // The cursor keeps fractions while the integer delta fields are rounded, halves away from
    // zero: 0.4 gives 0, -0.5 gives -1, 2.5 gives 3 and -2.5 gives -3. Rounding halves to even
    // would give 0, 2 and -2 for the last three.
    void moveMouse_fraction_exactCursorRoundedDeltas() {
        Rig r;
        r.injector.handle(msg::MouseMove{1, 1});
        // A step of 0.1 is too short to make the move re-read the pointer, so 0.4 is added to the
        // tracked 101 and not to the rig's 100.
        r.clock.advance(0.1);
        r.injector.handle(msg::MouseMove{0.4, -0.5});
        QCOMPARE(r.injector.cursor(), (Point{101.4, 100.5}));
        QCOMPARE(r.last().integerField(EventField::deltaX), 0);
        QCOMPARE(r.last().integerField(EventField::deltaY), -1);
        r.clock.advance(0.1);
        r.injector.handle(msg::MouseMove{2.5, -2.5});
        QCOMPARE(r.last().integerField(EventField::deltaX), 3);
        QCOMPARE(r.last().integerField(EventField::deltaY), -3);
    }

    // Right and bottom edges are exclusive, and a point outside is pulled to the last whole
    // coordinate of the nearest display. For 1000,950 the first display is 51 away at y 899 and
    // the second 440 away at x 1440, so the first wins. A point already inside a display keeps its
    // fraction, as 899.5 does.
    void clampToDisplays_twoDisplays_nearestEdge_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("cx");
        QTest::addColumn<double>("cy");
        QTest::newRow("below first") << 1000.0 << 950.0 << 1000.0 << 899.0;
        QTest::newRow("on second") << 1500.0 << 1000.0 << 1500.0 << 1000.0;
        QTest::newRow("above left") << -50.0 << -50.0 << 0.0 << 0.0;
        QTest::newRow("right edge exclusive") << 3360.0 << 10.0 << 3359.0 << 10.0;
        QTest::newRow("first right edge is second") << 1440.0 << 899.5 << 1440.0 << 899.5;
    }
    void clampToDisplays_twoDisplays_nearestEdge() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, cx);
        QFETCH(double, cy);
        const std::vector<Rect> displays{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
        QCOMPARE(InputInjector::clampToDisplays({x, y}, displays), (Point{cx, cy}));
    }

    void clampToDisplays_tie_earlierDisplayWins() {
        const std::vector<Rect> displays{{0, 0, 100, 100}, {200, 0, 100, 100}};
        // 149.5 is 50.5 from 99 and 50.5 from 200.
        QCOMPARE(InputInjector::clampToDisplays({149.5, 10}, displays), (Point{99, 10}));
        // With no displays there is nothing to clamp to, and the point comes back unchanged.
        QCOMPARE(InputInjector::clampToDisplays({5, 5}, {}), (Point{5, 5}));
    }

    void moveMouse_viaClamp_keepsCursorOnDisplay() {
        Rig r;
        r.injector.setCursor({1000, 890});
        // Without a real pointer to read, the move has to start from the cursor set above.
        r.services.pointer.reset();
        r.injector.handle(msg::MouseMove{0, 60});
        QCOMPARE(r.injector.cursor(), (Point{1000, 899}));
        QCOMPARE(r.last().location, (Point{1000, 899}));
        // The target y of 950 is clamped to 899, yet the delta field reports the full 60 that was
        // asked for, not the 9 the cursor travelled.
        QCOMPARE(r.last().integerField(EventField::deltaY), 60);
    }

    // The injector tracks its own cursor during continuous motion and adopts the real pointer
    // after a pause. A gap of 0.2 still continues from 110, ignoring the pointer at 500,500; a gap
    // of 0.31 starts from the pointer and gives 510.
    void moveMouse_afterPause_startsFromRealPointer() {
        Rig r;
        r.injector.handle(msg::MouseMove{10, 0});
        QCOMPARE(r.injector.cursor(), (Point{110, 100}));
        r.services.pointer = Point{500, 500};
        r.clock.advance(0.2);
        r.injector.handle(msg::MouseMove{10, 0});
        QCOMPARE(r.injector.cursor(), (Point{120, 100}));
        r.clock.advance(0.31);
        r.injector.handle(msg::MouseMove{10, 0});
        QCOMPARE(r.injector.cursor(), (Point{510, 500}));
    }

    void postButton_afterPause_usesRealPointerWithoutMovingClock() {
        Rig r;
        r.injector.handle(msg::MouseMove{10, 0});
        r.services.pointer = Point{300, 300};
        // Long enough since the move for the button to read the pointer. The clock then stands
        // still, so the later move can only re-read it if the button left the time of last motion
        // alone.
        r.clock.advance(0.5);
        r.injector.handle(msg::MouseButton{0, true, 1, 0});
        QCOMPARE(r.last().location, (Point{300, 300}));
        // The button did not count as motion, so the next move re-reads the pointer too.
        r.services.pointer = Point{400, 400};
        r.injector.handle(msg::MouseMove{1, 0});
        QCOMPARE(r.injector.cursor(), (Point{401, 400}));
    }

    // Moves carry the flags last stored by a Flags or MouseButton message. A key's flags go out on
    // its own event and are not stored, so 0x100108 survives the key with 0x20000 until the button
    // brings 0x40000.
    void moveMouse_flagsOfLastFlagsOrButton_notOfKeys() {
        Rig r;
        r.injector.handle(msg::Flags{55, 0x100108});
        r.injector.handle(msg::MouseMove{1, 0});
        QCOMPARE(r.last().flags, quint64(0x100108));
        r.injector.handle(msg::Key{0, true, 0x20000, false});
        r.injector.handle(msg::MouseMove{1, 0});
        QCOMPARE(r.last().flags, quint64(0x100108));
        r.injector.handle(msg::MouseButton{0, true, 1, 0x40000});
        QCOMPARE(r.last().flags, quint64(0x40000));
        r.injector.handle(msg::MouseMove{1, 0});
        QCOMPARE(r.last().flags, quint64(0x40000));
    }

    void handle_flags_flagsChangedEventWithCode() {
        Rig r;
        r.injector.handle(msg::Flags{60, 0x20104});
        QCOMPARE(r.last().type, EventType::flagsChanged);
        QCOMPARE(r.last().integerField(EventField::keycode), 60);
        QCOMPARE(r.last().flags, quint64(0x20104));
        // A modifier change reports a key code but is not recorded as a held key, so releaseAll
        // sends no keyUp for it.
        QVERIFY(r.injector.keysDown().empty());
    }

    // Modifiers are released last, so the mouse-up still carries the stored 0x20000. The closing
    // flagsChanged uses key code 55, which comes from the injector itself: no message here
    // contained it.
    void releaseAll_keysButtonsModifiers_inOrder() {
        Rig r;
        r.injector.handle(msg::Key{0, true, 0, false});
        r.injector.handle(msg::MouseButton{1, true, 1, 0x20000});
        r.services.posted.clear();
        r.injector.releaseAll();
        const auto events = r.services.postedEvents();
        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[0].type, EventType::keyUp);
        QCOMPARE(events[1].type, EventType::rightMouseUp);
        QCOMPARE(events[1].flags, quint64(0x20000));
        QCOMPARE(events[2].type, EventType::flagsChanged);
        QCOMPARE(events[2].integerField(EventField::keycode), 55);
        QCOMPARE(events[2].flags, quint64(0));
        QVERIFY(r.injector.buttonsDown().empty());
        QCOMPARE(r.injector.flags(), quint64(0));
    }

    // A modifier release is posted if some held-modifier bit is set. Caps lock (0x10000) and the
    // low side bits (0x102) do not count by themselves, but 0x110000 does because 0x100000 remains
    // beside caps lock.
    void releaseAll_flags_modifierReleaseOnlyForHeldModifiers_data() {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("released");
        QTest::newRow("caps lock only") << quint64(0x10000) << false;
        QTest::newRow("nothing") << quint64(0) << false;
        QTest::newRow("side bits only") << quint64(0x102) << false;
        QTest::newRow("shift") << quint64(0x20002) << true;
        QTest::newRow("fn") << quint64(0x800000) << true;
        QTest::newRow("command and caps") << quint64(0x110000) << true;
    }
    void releaseAll_flags_modifierReleaseOnlyForHeldModifiers() {
        QFETCH(quint64, flags);
        QFETCH(bool, released);
        Rig r;
        r.injector.handle(msg::Flags{57, flags});
        // Drops the event the Flags message itself posted, so the count below covers releaseAll
        // alone.
        r.services.posted.clear();
        r.injector.releaseAll();
        QCOMPARE(r.services.posted.size(), size_t(released ? 1 : 0));
        // Stored flags go back to 0 even when no release event was posted, as with caps lock
        // alone.
        QCOMPARE(r.injector.flags(), quint64(0));
    }

    void handle_releaseAllMessage_releases() {
        Rig r;
        r.injector.handle(msg::Key{9, true, 0, false});
        r.injector.handle(msg::ReleaseAll{});
        QCOMPARE(r.last().type, EventType::keyUp);
        QVERIFY(r.injector.keysDown().empty());
    }

    void handle_scroll_fieldsAtCursor() {
        Rig r;
        r.injector.setCursor({20, 30});
        // The paired values differ between the axes, so a swap of axis 1 and axis 2 would fail the
        // checks.
        ScrollData d{-2, 1, -2.5, 1.25, -25, 12, 1, 2, 0, 0x80000};
        r.injector.handle(msg::Scroll{d});
        const InputEvent& e = r.last();
        QCOMPARE(e.type, EventType::scrollWheel);
        QCOMPARE(e.integerField(EventField::scrollDelta1), -2);
        QCOMPARE(e.integerField(EventField::scrollDelta2), 1);
        QCOMPARE(e.doubleField(EventField::scrollFixed1), -2.5);
        QCOMPARE(e.doubleField(EventField::scrollFixed2), 1.25);
        QCOMPARE(e.integerField(EventField::scrollPoint1), -25);
        QCOMPARE(e.integerField(EventField::scrollPoint2), 12);
        QCOMPARE(e.integerField(EventField::scrollContinuous), 1);
        QCOMPARE(e.integerField(EventField::scrollPhase), 2);
        QCOMPARE(e.flags, quint64(0x80000));
        // The scroll lands on the cursor set above, not on the rig's pointer at 100,100. Its flags
        // travel on the event only, and the stored flags stay 0.
        QCOMPARE(e.location, (Point{20, 30}));
        QCOMPARE(r.injector.flags(), quint64(0));
    }

    // The flags derive from the second-lowest byte of data1: 0x0A gives 0xA00 and other values
    // give 0xB00. So 0x00100A01, with its low bit set, still yields 0xA00, while state 0x0C falls
    // to 0xB00.
    void handle_systemDefined_stateGivesFlags_data() {
        QTest::addColumn<qint64>("data1");
        QTest::addColumn<quint64>("flags");
        QTest::newRow("volume up down") << qint64(0x00000A00) << quint64(0xA00);
        QTest::newRow("volume up up") << qint64(0x00000B00) << quint64(0xB00);
        QTest::newRow("play down repeat") << qint64(0x00100A01) << quint64(0xA00);
        QTest::newRow("other state") << qint64(0x00100C00) << quint64(0xB00);
    }
    void handle_systemDefined_stateGivesFlags() {
        QFETCH(qint64, data1);
        QFETCH(quint64, flags);
        Rig r;
        r.injector.handle(msg::SystemDefined{8, data1, -1});
        const InputEvent& e = r.last();
        QCOMPARE(e.type, EventType::systemDefined);
        QCOMPARE(e.flags, flags);
        QCOMPARE(e.subtype, std::int16_t(8));
        QCOMPARE(e.data1, data1);
        QCOMPARE(e.data2, qint64(-1));
        QVERIFY(e.isInjected());
    }

    // Messages about the connection or pairing go through the same handle() and must leave no
    // trace in the posted events.
    void handle_notInput_postsNothing_data() {
        QTest::addColumn<Message>("message");
        QTest::newRow("ping") << Message(msg::Ping{});
        QTest::newRow("hello") << Message(msg::Hello{QStringLiteral("b")});
        QTest::newRow("activate") << Message(msg::Activate{true});
        QTest::newRow("requestControl") << Message(msg::RequestControl{});
        QTest::newRow("unpair") << Message(msg::Unpair{});
    }
    void handle_notInput_postsNothing() {
        QFETCH(Message, message);
        Rig r;
        r.injector.handle(message);
        QVERIFY(r.services.posted.empty());
    }

    // Values that do not fit an event field are refused before any state changes. 0x100000000 is
    // one past the largest unsigned 32-bit number, and -1e19 lies below the 64-bit integer minimum
    // of about -9.2e18. Recording such a button as held would leave releaseAll something it cannot
    // post.
    void handle_unpostableValues_droppedWithoutBookkeeping_data() {
        QTest::addColumn<Message>("message");
        QTest::newRow("negative button") << Message(msg::MouseButton{-1, true, 1, 0});
        QTest::newRow("button beyond 32 bits")
            << Message(msg::MouseButton{0x100000000LL, true, 1, 0});
        QTest::newRow("huge delta") << Message(msg::MouseMove{1e300, 0});
        QTest::newRow("huge negative delta") << Message(msg::MouseMove{0, -1e19});
    }
    void handle_unpostableValues_droppedWithoutBookkeeping() {
        QFETCH(Message, message);
        Rig r;
        r.injector.setCursor({5, 5});
        r.injector.handle(message);
        QVERIFY(r.services.posted.empty());
        QVERIFY(r.injector.buttonsDown().empty());
        QCOMPARE(r.injector.cursor(), (Point{5, 5}));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestInputInjector)
#include "tst_inputinjector.moc"
