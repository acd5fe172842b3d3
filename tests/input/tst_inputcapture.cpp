/*
 * Checks InputCapture, which takes events from a system tap and answers whether they pass on to
 * this machine or are swallowed. Small helpers build the events, and a fake service delivers them
 * and records warps, tap calls and the shortcuts handed to it. The outcome depends on the mode:
 * local, remote, where input is swallowed and turned into messages, and recording, where the next
 * key combination is taken as a new hotkey. Messages arrive during delivery, while hotkey and
 * recording callbacks are queued, so checks must drain the event queue before looking at those.
 */
#include "fake/fakeeventservices.h"
#include "input/inputcapture.h"

#include <QTest>

using namespace tw;
using TapDecision = EventServices::TapDecision;

Q_DECLARE_METATYPE(tw::InputEvent)
// std::optional<Message> itself cannot be a test-data type: the meta type looks for operator<.
struct Expected {
    // Empty means that the event yields no message; it must be swallowed all the same.
    std::optional<tw::Message> message;
};
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(std::optional<tw::Hotkey>)

namespace {

// The modifiers shared by the default hotkeys: control, option and command.
constexpr std::uint64_t ctrlOptCmd = 0x1C0000;

InputEvent key(std::uint16_t code, bool down, std::uint64_t flags, bool repeat = false) {
    InputEvent e = InputEvent::keyboard(code, down);
    e.flags = flags;
    // This mark is what separates a held key from a new press, since both arrive as key down.
    e.setIntegerField(EventField::autorepeat, repeat ? 1 : 0);
    return e;
}

InputEvent typed(std::uint32_t type) {
    InputEvent e;
    e.type = type;
    return e;
}

// Movement and position are independent here: at can be the parked location while dx and dy report
// a move. In remote mode the position decides about a warp and the movement about a message.
InputEvent motion(std::uint32_t type, double dx, double dy, Point at) {
    InputEvent e = InputEvent::mouse(type, at, 0);
    e.setIntegerField(EventField::deltaX, 0);
    e.setDoubleField(EventField::deltaX, dx);
    e.setDoubleField(EventField::deltaY, dy);
    return e;
}

// Marks the event as injected. The parameter is a copy, so the caller's event stays unmarked.
InputEvent tagged(InputEvent e) {
    e.setIntegerField(EventField::sourceUserData, injectedEventTag);
    return e;
}

// Runs the calls that capture has queued. It needs the application object that QTEST_GUILESS_MAIN
// creates, and must run while the Rig exists, because the callbacks write into it.
void drainQueue() {
    QCoreApplication::processEvents();
}

} // namespace

class TestInputCapture : public QObject {
    Q_OBJECT

    struct Rig {
        // Must stay above capture, which is built from it: members are built in order of
        // declaration and destroyed in reverse.
        FakeEventServices services;
        InputCapture capture{services};
        std::vector<HotkeyKind> hotkeys;
        std::vector<Message> messages;
        // The callbacks capture this, so a Rig has to stay where it was built; those of a copy
        // would write into the original's vectors.
        Rig() {
            capture.setHotkeys(defaultHotkeys());
            capture.onHotkey = [this](HotkeyKind k) { hotkeys.push_back(k); };
            capture.onMessage = [this](const Message& m) { messages.push_back(m); };
            // Remote mode holds the pointer at this point, and the motion rows below measure drift
            // from it.
            capture.setParkedLocation({500, 400});
            capture.start();
        }
        TapDecision deliver(const InputEvent& e) { return services.deliver(e); }
    };

  private Q_SLOTS:
    void start_twice_oneTap() {
        FakeEventServices services;
        InputCapture capture(services);
        QVERIFY(!capture.hasTap());
        QVERIFY(capture.start());
        // Starting again reports success without creating another tap.
        QVERIFY(capture.start());
        QCOMPARE(services.tapCreations, 1);
        QVERIFY(capture.hasTap());
    }

    void start_refused_falseAndNoTap() {
        FakeEventServices services;
        services.tapAllowed = false;
        InputCapture capture(services);
        QVERIFY(!capture.start());
        QVERIFY(!capture.hasTap());
        // A refusal must leave nothing behind that blocks a later start of the same object.
        services.tapAllowed = true;
        QVERIFY(capture.start());
    }

    void handleEvent_tapDisabled_reenabledAndPassed_data() {
        QTest::addColumn<quint32>("type");
        QTest::newRow("timeout") << EventType::tapDisabledByTimeout;
        QTest::newRow("user input") << EventType::tapDisabledByUserInput;
    }
    void handleEvent_tapDisabled_reenabledAndPassed() {
        QFETCH(quint32, type);
        Rig r;
        // Remote mode swallows even events it can't forward, so a pass here shows that these
        // notices are exempt. tapEnables must be 1 although start has run, so it counts the
        // re-enabling alone.
        r.capture.setRemote(true);
        QCOMPARE(r.deliver(typed(type)), TapDecision::pass);
        QCOMPARE(r.services.tapEnables, 1);
        QVERIFY(r.messages.empty());
    }

    void handleEvent_injectedShortcut_passesInEveryMode_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("recording");
        QTest::newRow("local") << false << false;
        QTest::newRow("remote") << true << false;
        QTest::newRow("recording") << false << true;
        QTest::newRow("remote recording") << true << true;
    }
    // Without the tag these events would have effects: the key is the otherMac shortcut, which
    // would also end a recording, and the motion is far from the parked location. The tag keeps
    // the program from reacting to its own injected input.
    void handleEvent_injectedShortcut_passesInEveryMode() {
        QFETCH(bool, remote);
        QFETCH(bool, recording);
        Rig r;
        int records = 0;
        r.capture.setRemote(remote);
        if (recording)
            r.capture.setOnRecord([&](std::optional<Hotkey>) { ++records; });
        QCOMPARE(r.deliver(tagged(key(124, true, ctrlOptCmd))), TapDecision::pass);
        QCOMPARE(r.deliver(tagged(key(124, false, ctrlOptCmd))), TapDecision::pass);
        QCOMPARE(r.deliver(tagged(motion(EventType::mouseMoved, 5, 5, {0, 0}))), TapDecision::pass);
        drainQueue();
        QVERIFY(r.hotkeys.empty());
        QVERIFY(r.messages.empty());
        QVERIFY(r.services.warps.empty());
        QCOMPARE(records, 0);
        QCOMPARE(r.capture.isRecording(), recording);
    }

    void handleEvent_shortcutInRemote_reportedLaterNeverForwarded() {
        Rig r;
        r.capture.setRemote(true);
        // The extra bit 0x100 doesn't hinder the match. The callback is only queued at this point,
        // so hotkeys is still empty on the next line.
        QCOMPARE(r.deliver(key(53, true, ctrlOptCmd | 0x100)), TapDecision::swallow);
        QVERIFY(r.hotkeys.empty());
        // Comes before the queue is drained, so swallowing the key up can't depend on the callback
        // having run.
        QCOMPARE(r.deliver(key(53, false, ctrlOptCmd)), TapDecision::swallow);
        drainQueue();
        QCOMPARE(r.hotkeys, (std::vector<HotkeyKind>{HotkeyKind::separate}));
        QVERIFY(r.messages.empty());
    }

    void handleEvent_shortcutHeldDown_firesOnceSwallowsAll() {
        Rig r;
        QCOMPARE(r.deliver(key(124, true, ctrlOptCmd)), TapDecision::swallow);
        // Repeats are swallowed like the first press but don't fire again; otherwise a held
        // shortcut would switch over and over.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(r.deliver(key(124, true, ctrlOptCmd, true)), TapDecision::swallow);
        QCOMPARE(r.deliver(key(124, false, ctrlOptCmd)), TapDecision::swallow);
        // The first key up used up the memory of the swallowed press, so a second one is an
        // ordinary event.
        QCOMPARE(r.deliver(key(124, false, ctrlOptCmd)), TapDecision::pass);
        drainQueue();
        QCOMPARE(r.hotkeys, (std::vector<HotkeyKind>{HotkeyKind::otherMac}));
    }

    void handleEvent_shortcutCallbackGoneWhenQueuedCallRuns_nothing() {
        Rig r;
        QCOMPARE(r.deliver(key(123, true, ctrlOptCmd)), TapDecision::swallow);
        // The callback is looked up when the queued call runs, not when the key arrives, so
        // clearing it in between is enough to stop the report.
        r.capture.onHotkey = {};
        drainQueue();
        QVERIFY(r.hotkeys.empty());
    }

    void handleEvent_shortcutWithCapsLockAndExtraShift_data() {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("matches");
        QTest::newRow("caps lock on") << quint64(ctrlOptCmd | 0x10000) << true;
        // Shift is one of the compared bits and makes this another combination, while caps lock
        // above is ignored. 0xC0000 is control and option alone.
        QTest::newRow("shift added") << quint64(ctrlOptCmd | 0x20000) << false;
        QTest::newRow("command missing") << quint64(0xC0000) << false;
    }
    void handleEvent_shortcutWithCapsLockAndExtraShift() {
        QFETCH(quint64, flags);
        QFETCH(bool, matches);
        Rig r;
        QCOMPARE(r.deliver(key(124, true, flags)),
                 matches ? TapDecision::swallow : TapDecision::pass);
        drainQueue();
        QCOMPARE(r.hotkeys.size(), size_t(matches ? 1 : 0));
    }

    void handleEvent_recording_nextCombination_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<std::optional<Hotkey>>("result");
        // Escape cancels when none of the four modifier bits is set. 0x10100 has none of them, so
        // caps lock doesn't get in the way, and the report is an empty optional.
        QTest::newRow("escape alone cancels")
            << 53 << quint64(0x10100) << false << true << std::optional<Hotkey>();
        // The recorded hotkey keeps just the four modifier bits: 0x40101 becomes 0x40000, and in
        // the f1 row 0x890000 becomes 0x80000.
        QTest::newRow("control escape") << 53 << quint64(0x40101) << false << true
                                        << std::optional<Hotkey>(Hotkey{53, 0x40000});
        // Shift alone isn't enough for a hotkey, so the recording goes on. Together with escape it
        // neither records nor cancels.
        QTest::newRow("shift a ignored")
            << 0 << quint64(0x20102) << false << false << std::optional<Hotkey>();
        QTest::newRow("shift escape ignored")
            << 53 << quint64(0x20000) << false << false << std::optional<Hotkey>();
        QTest::newRow("control shift a")
            << 0 << quint64(0x60000) << false << true << std::optional<Hotkey>(Hotkey{0, 0x60000});
        QTest::newRow("option caps f1") << 122 << quint64(0x890000) << false << true
                                        << std::optional<Hotkey>(Hotkey{122, 0x80000});
        // A repeat belongs to an earlier press, so it isn't taken as the next combination even
        // with control held.
        QTest::newRow("repeat ignored")
            << 0 << quint64(0x40000) << true << false << std::optional<Hotkey>();
        // During a recording an existing shortcut is taken as the new combination instead of
        // firing, so hotkeys must stay empty.
        QTest::newRow("shortcut itself recorded") << 124 << quint64(ctrlOptCmd) << false << true
                                                  << std::optional<Hotkey>(Hotkey{124, ctrlOptCmd});
    }
    void handleEvent_recording_nextCombination() {
        QFETCH(int, code);
        QFETCH(quint64, flags);
        QFETCH(bool, repeat);
        QFETCH(bool, ends);
        QFETCH(std::optional<Hotkey>, result);
        Rig r;
        std::vector<std::optional<Hotkey>> results;
        r.capture.setOnRecord([&](std::optional<Hotkey> h) { results.push_back(h); });
        QVERIFY(r.services.recording);
        const auto c = static_cast<std::uint16_t>(code);
        // Key downs are swallowed here even when the recording ignores them. The code is
        // remembered in swallowKeyUp so that the matching key up is swallowed too and no program
        // sees half a key press.
        QCOMPARE(r.deliver(key(c, true, flags, repeat)), TapDecision::swallow);
        QCOMPARE(r.capture.swallowKeyUp(), std::optional<std::uint16_t>(c));
        QVERIFY(results.empty());
        // The recording ends at once although its report still waits in the queue, so a key
        // pressed in between can't be recorded as well.
        QCOMPARE(r.capture.isRecording(), !ends);
        QCOMPARE(r.services.recording, !ends);
        drainQueue();
        QCOMPARE(results.size(), size_t(ends ? 1 : 0));
        if (ends)
            QCOMPARE(results.front(), result);
        QVERIFY(r.hotkeys.empty());
        QCOMPARE(r.deliver(key(c, false, flags)), TapDecision::swallow);
        // Only one report per recording, even if another combination follows.
        r.deliver(key(1, true, 0x40000));
        drainQueue();
        // Holds for both kinds of rows: where the first key was ignored, the recording was still
        // on and the control combination just sent became its one report.
        QCOMPARE(results.size(), size_t(1));
    }

    void handleEvent_recordingLocal_pointerAndModifiersPass_data() {
        QTest::addColumn<InputEvent>("event");
        QTest::newRow("click") << InputEvent::mouse(EventType::leftMouseDown, {3, 3}, 0);
        InputEvent flags = InputEvent::keyboard(56, true);
        flags.type = EventType::flagsChanged;
        flags.flags = 0x20102;
        QTest::newRow("modifier") << flags;
        // No press of this key was swallowed, so its key up must go through, or the key would seem
        // stuck to whoever saw it go down.
        QTest::newRow("unconsumed key up") << key(7, false, 0);
        QTest::newRow("scroll") << InputEvent::scrollWheel();
    }
    void handleEvent_recordingLocal_pointerAndModifiersPass() {
        QFETCH(InputEvent, event);
        Rig r;
        r.capture.setOnRecord([](std::optional<Hotkey>) {});
        QCOMPARE(r.deliver(event), TapDecision::pass);
        QVERIFY(r.capture.isRecording());
    }

    void clearOnRecord_cancelFromPanel_noCallback() {
        Rig r;
        int calls = 0;
        r.capture.setOnRecord([&](std::optional<Hotkey>) { ++calls; });
        // Ends the recording silently. Escape, in contrast, reports an empty optional.
        r.capture.clearOnRecord();
        QVERIFY(!r.services.recording);
        // This combination would have been recorded a moment ago; now it passes like any other
        // key.
        QCOMPARE(r.deliver(key(0, true, 0x40000)), TapDecision::pass);
        drainQueue();
        QCOMPARE(calls, 0);
    }

    void handleEvent_unconsumedKeyUp_passesOrForwarded() {
        Rig r;
        QCOMPARE(r.deliver(key(4, false, 0)), TapDecision::pass);
        r.capture.setRemote(true);
        // Without a swallowed press behind it, the key up follows the mode. Its flags cross
        // unfiltered, 0x100 included, and the message is there without draining the queue.
        QCOMPARE(r.deliver(key(4, false, 0x100)), TapDecision::swallow);
        QCOMPARE(r.messages, (std::vector<Message>{msg::Key{4, false, 0x100, false}}));
    }

    void handleEvent_localNoShortcut_everythingPasses_data() {
        QTest::addColumn<InputEvent>("event");
        QTest::newRow("key down") << key(0, true, 0x100);
        QTest::newRow("key up") << key(0, false, 0x100);
        // Far from the parked location, yet not warped: in local mode the pointer is free.
        QTest::newRow("moved") << motion(EventType::mouseMoved, 40, 40, {900, 900});
        QTest::newRow("button") << InputEvent::mouse(EventType::otherMouseDown, {1, 1}, 3);
        QTest::newRow("system defined") << InputEvent::systemDefinedEvent(8, 0xA00, -1);
        QTest::newRow("tablet") << typed(EventType::tabletProximity);
    }
    void handleEvent_localNoShortcut_everythingPasses() {
        QFETCH(InputEvent, event);
        Rig r;
        QCOMPARE(r.deliver(event), TapDecision::pass);
        QVERIFY(r.messages.empty());
        QVERIFY(r.services.warps.empty());
    }

    void handleEvent_remote_forwardedAsMessage_data() {
        QTest::addColumn<InputEvent>("event");
        QTest::addColumn<Expected>("expected");
        InputEvent down = InputEvent::mouse(EventType::leftMouseDown, {1, 2}, 0);
        down.setIntegerField(EventField::clickState, 2);
        down.flags = 0x100108;
        // The message has the button, its state, the click count and the full flags, but not the
        // click position.
        QTest::newRow("left down") << down << Expected{msg::MouseButton{0, true, 2, 0x100108}};
        InputEvent up = InputEvent::mouse(EventType::otherMouseUp, {1, 2}, 3);
        up.setIntegerField(EventField::clickState, 1);
        QTest::newRow("other up") << up << Expected{msg::MouseButton{3, false, 1, 0}};
        // Placed exactly at the parked location, because the check also expects no warp. The
        // fraction in 2.5 must survive, and the message doesn't say which button is held.
        QTest::newRow("right dragged") << motion(EventType::rightMouseDragged, 2.5, -1, {500, 400})
                                       << Expected{msg::MouseMove{2.5, -1}};
        QTest::newRow("key repeat")
            << key(0, true, 0x20102, true) << Expected{msg::Key{0, true, 0x20102, true}};
        InputEvent flags = InputEvent::keyboard(0x3C, true);
        flags.type = EventType::flagsChanged;
        flags.flags = 0x20104;
        QTest::newRow("flags") << flags << Expected{msg::Flags{0x3C, 0x20104}};
        InputEvent scroll = InputEvent::scrollWheel();
        scroll.setIntegerField(EventField::scrollDelta1, -1);
        scroll.setIntegerField(EventField::scrollDelta2, 2);
        scroll.setDoubleField(EventField::scrollFixed1, -1.5);
        scroll.setDoubleField(EventField::scrollFixed2, 2.25);
        scroll.setIntegerField(EventField::scrollPoint1, -15);
        scroll.setIntegerField(EventField::scrollPoint2, 22);
        scroll.setIntegerField(EventField::scrollContinuous, 1);
        scroll.setIntegerField(EventField::scrollPhase, 4);
        scroll.setIntegerField(EventField::momentumPhase, 1);
        scroll.flags = 0x40000;
        // The two axes have opposite signs in each pair of deltas (-1 and 2, -1.5 and 2.25, -15
        // and 22), so a mix-up of axes would show.
        QTest::newRow("scroll") << scroll
                                << Expected{msg::Scroll{
                                       ScrollData{-1, 2, -1.5, 2.25, -15, 22, 1, 4, 1, 0x40000}}};
        QTest::newRow("media key") << InputEvent::systemDefinedEvent(8, 0x100A00, -1)
                                   << Expected{msg::SystemDefined{8, 0x100A00, -1}};
        // Subtype 7 is swallowed but not forwarded, unlike subtype 8 above.
        QTest::newRow("other subtype") << InputEvent::systemDefinedEvent(7, 1, 2) << Expected{};
        QTest::newRow("tablet") << typed(EventType::tabletProximity) << Expected{};
        // Zero movement is not worth a message, but the event must not reach this machine either.
        QTest::newRow("still motion")
            << motion(EventType::mouseMoved, 0, 0, {500, 400}) << Expected{};
    }
    void handleEvent_remote_forwardedAsMessage() {
        QFETCH(InputEvent, event);
        QFETCH(Expected, expected);
        const auto& message = expected.message;
        Rig r;
        r.capture.setRemote(true);
        QVERIFY(r.services.remote);
        QCOMPARE(r.deliver(event), TapDecision::swallow);
        // Goes first because QCOMPARE returns on failure, so front() below isn't called on an
        // empty vector.
        QCOMPARE(r.messages.size(), size_t(message ? 1 : 0));
        if (message)
            QVERIFY(r.messages.front() == *message);
        QVERIFY(r.services.warps.empty());
    }

    void handleEvent_remoteMessageCallbackAbsent_stillSwallowed() {
        Rig r;
        r.capture.setRemote(true);
        // Calling an empty std::function would throw, so capture has to check it first. Swallowing
        // must not depend on a receiver, or input would leak to this machine.
        r.capture.onMessage = {};
        QCOMPARE(r.deliver(key(0, true, 0)), TapDecision::swallow);
    }

    void handleEvent_remoteMotion_pointerHeldAtParkedLocation_data() {
        QTest::addColumn<double>("dx");
        QTest::addColumn<Point>("at");
        QTest::addColumn<bool>("warped");
        // A position 2 off is corrected even when the event reports no movement, so the warp must
        // not hang on there being a message.
        QTest::newRow("still but drifted") << 0.0 << Point{502, 400} << true;
        // Being 1 off on both axes is tolerated, while 1.5 off on one axis in the next row is not.
        // The slack avoids a warp for each small move.
        QTest::newRow("moved within a point") << 3.0 << Point{501, 399} << false;
        QTest::newRow("moved away vertically") << 3.0 << Point{500, 398.5} << true;
    }
    void handleEvent_remoteMotion_pointerHeldAtParkedLocation() {
        QFETCH(double, dx);
        QFETCH(Point, at);
        QFETCH(bool, warped);
        Rig r;
        r.capture.setRemote(true);
        // Forced to true so that the check after the warp shows that handling this motion detached
        // the pointer, not an earlier step.
        r.services.attached = true;
        r.deliver(motion(EventType::otherMouseDragged, dx, 0, at));
        QCOMPARE(r.services.warps.size(), size_t(warped ? 1 : 0));
        if (warped) {
            QCOMPARE(r.services.warps.front(), (Point{500, 400}));
            QVERIFY(!r.services.attached);
        }
        // The message depends on dx alone, whether or not the pointer was warped.
        QCOMPARE(r.messages.size(), size_t(dx != 0 ? 1 : 0));
    }

    void setHotkeys_table_handedToServices() {
        Rig r;
        QCOMPARE(r.services.shortcuts.size(), size_t(3));
        // A new table replaces the old one as a whole: the services' list shrinks from three
        // entries to one. They get plain hotkeys without their kinds.
        r.capture.setHotkeys({{HotkeyKind::thisMac, Hotkey{1, 0x40000}}});
        QCOMPARE(r.services.shortcuts, (std::vector<Hotkey>{Hotkey{1, 0x40000}}));
    }

    void refusedHotkeys_servicesRefusal_reportedByRole() {
        Rig r;
        int changes = 0;
        r.capture.onRefusedHotkeysChanged = [&] { ++changes; };
        // The services name refused shortcuts by hotkey, and capture translates them back to kinds
        // through its table. The default for thisMac is in the Rig's table, so it comes back as
        // that kind.
        r.services.refused = {Hotkey::defaultFor(HotkeyKind::thisMac)};
        r.services.reportRefusedChanged();
        QCOMPARE(changes, 1);
        QCOMPARE(r.capture.refusedHotkeys(), (std::vector<HotkeyKind>{HotkeyKind::thisMac}));
        // Passed on to the services; capture's own table stays as it is.
        r.capture.retryRefusedHotkeys();
        QCOMPARE(r.services.shortcutRetries, 1);
    }
};

QTEST_GUILESS_MAIN(TestInputCapture)
#include "tst_inputcapture.moc"
