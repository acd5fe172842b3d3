// Two application states joined by the real peer link over TLS on 127.0.0.1.

#include "appfixture.h"

#include "core/peername.h"

#include <QSignalSpy>
#include <QTest>

using namespace tw;
using namespace tw::test;

using Mode = AppState::ControlMode;
using Target = AppState::ControlTarget;
using Link = AppState::LinkState;

namespace {

// Milliseconds. Connecting gets the longer bound, since it takes discovery and a TLS handshake,
// while a message needs one trip over an open channel.
constexpr int linkBound = 10000;
constexpr int messageBound = 5000;

// Builds the expected message names in the type of Machine::inbound, so that QCOMPARE can check
// content and order at once.
QStringList list(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* name : names)
        out << QString::fromLatin1(name);
    return out;
}

// The shortcut as the keyboard presses it: key down with its modifiers, then key up.
void press(Machine& machine, HotkeyKind kind) {
    // Taken from the running state instead of written out here, so the tests hold for whatever
    // shortcuts are set. The machine must have been started.
    const Hotkey hotkey = machine.state->hotkeys().at(kind);
    InputEvent down = InputEvent::keyboard(hotkey.keyCode, true);
    down.flags = hotkey.modifiers;
    InputEvent up = InputEvent::keyboard(hotkey.keyCode, false);
    up.flags = hotkey.modifiers;
    // Both halves must be swallowed, or the local machine would see a stray key press or release.
    // The switch itself is queued, so a caller has to wait or process events before looking at the
    // result.
    QCOMPARE(machine.events.deliver(down), EventServices::TapDecision::swallow);
    QCOMPARE(machine.events.deliver(up), EventServices::TapDecision::swallow);
}

} // namespace

class TestAppStateControl : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void otherMacShortcut_separate_drivesPeerWithActivate();
    void lockRequested_drivingOrRecording_everyGrabGoesAtOnce();
    void lockRequested_notDriving_nothingChanges();
    void otherMacShortcut_alreadyPeer_sendsNothing();
    void otherMacShortcut_linkNotConnected_nothingAndNoNotice();
    void setTarget_noTap_noticeAndNoChange();
    void setTarget_secureInputOn_refusedWithNotice_data();
    void setTarget_secureInputOn_refusedWithNotice();
    void driving_nothingPolled_lockSignalReturnsControl();
    void grabLost_endsRecordingAndReturnsControlOnlyWhileDriving();
    void modeThisMac_whileDriving_releasesThenRequestsAndIsDriven();
    void modeThisMac_separate_requestsAndIsDriven();
    void modeThisMac_peerRefuses_noticeThereAndNoChangeHere();
    void modeSeparate_whileDriving_releasesPeer();
    void modeSeparate_whileDriven_requestsReleaseAndWaits();
    void activateReceived_whileDriving_handsOverAndEndsDriven();
    void bothSwitchToPeerAtOnce_bothEndSeparate();
    void activateFalse_whileDriven_releasesHeldKeysAndButtons();
    void releaseAll_notDriven_stillReleasesInjector();
    void keyMessage_notDriven_notInjected();
    void linkLost_whileDriving_localAndPointerBack();
    void linkLost_whileDriven_releasesEverything();
    void hello_differentName_renamesAndStoresWithoutRestart();
    void hello_storeFails_noticeUntilALaterSaveSucceeds();
    void hello_oversizeName_storedAndShownTrimmed();
    void channelReplaced_whileDriving_controlReset();
    void controlMode_followsTargetAndControlled_notifiesOnlyOnChange();

  private:
    // A and B paired with each other, both connected. B's id sorts first, so B dials.
    void connectBoth();
    // Valid while the machine exists: the tests that reset a_ or b_ to take it off the network
    // must not use its accessor afterwards.
    Machine& a() { return *a_; }
    Machine& b() { return *b_; }

    // Declared before the machines, which refer to it, so that it is also destroyed after them.
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
};

void TestAppStateControl::init() {
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_);
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
    // Both records hold the same key, and each names the other side. They are stored before
    // start(), so a test can still overwrite one of them.
    a().storePeer({b().identity.id, b().identity.name, sessionKey()});
    b().storePeer({a().identity.id, a().identity.name, sessionKey()});
}

void TestAppStateControl::cleanup() {
    // The machines go first because they still refer to the discovery.
    a_.reset();
    b_.reset();
    discovery_.reset();
}

void TestAppStateControl::connectBoth() {
    a().start();
    b().start();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, linkBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->linkState(), Link::connected, linkBound);
    // Recording begins once both sides are connected, so a list holds what the test itself caused.
    // The recorder notes a name and then calls the state's own handler within the same call, so a
    // wait that sees the name also sees its effect.
    a().recordInbound();
    b().recordInbound();
}

void TestAppStateControl::otherMacShortcut_separate_drivesPeerWithActivate() {
    connectBoth();
    press(a(), HotkeyKind::otherMac);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::peer, messageBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // A single message makes the switch: B takes its own mode from it and sends nothing that A has
    // to wait for.
    QCOMPARE(b().inbound, list({"activate"}));
    // Pointer parked, detached and hidden; one modifier release.
    QVERIFY(a().events.remote);
    QVERIFY(!a().events.attached);
    QVERIFY(a().events.cursorHidden);
    QCOMPARE(a().events.modifierReleases, 1);
    // The injector starts at B's own pointer.
    QCOMPARE(b().state->injector().cursor(), (Point{100, 100}));

    // Captured input now reaches B's injector.
    InputEvent key = InputEvent::keyboard(0, true);
    // Swallowed means that the key does not act on A as well while it goes to B.
    QCOMPARE(a().events.deliver(key), EventServices::TapDecision::swallow);
    // Key code 0 is a real key, so the test asks for its presence in the set and not for a code
    // other than zero.
    QTRY_VERIFY_WITH_TIMEOUT(b().state->injector().keysDown().count(0) == 1, messageBound);
}

void TestAppStateControl::otherMacShortcut_alreadyPeer_sendsNothing() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    press(a(), HotkeyKind::otherMac);
    QCoreApplication::processEvents(); // the queued shortcut runs
    QCOMPARE(a().state->controlMode(), Mode::peer);
    // A marker message shows that nothing was sent in between.
    a().state->setControlMode(Mode::separate);
    // B leaves "thisMac" on the last of the messages A sends here. They arrive in order, so by
    // then an earlier stray one would be in the list too.
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);
    // A repeated switch would have added a second "activate" before "releaseAll", making four
    // names instead of three.
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate"}));
    QCOMPARE(a().events.modifierReleases, 1);
}

void TestAppStateControl::otherMacShortcut_linkNotConnected_nothingAndNoNotice() {
    // Taken away before A starts, so A never meets it. A still holds B's record, which is why it
    // searches.
    b_.reset(); // no peer on the network: A keeps searching
    AppState& state = a().start();
    QTRY_COMPARE_WITH_TIMEOUT(state.linkState(), Link::searching, messageBound);
    QSignalSpy notice(&state, &AppState::noticeChanged);
    press(a(), HotkeyKind::otherMac);
    // The same refusal is checked for the direct calls as for the shortcut, and for both modes
    // that need the peer.
    state.setControlMode(Mode::peer);
    state.setControlMode(Mode::thisMac);
    QCoreApplication::processEvents(); // the queued shortcut runs
    QCOMPARE(state.controlMode(), Mode::separate);
    QVERIFY(!state.notice());
    QCOMPARE(notice.count(), 0);
    QVERIFY(!a().events.remote);
}

void TestAppStateControl::setTarget_noTap_noticeAndNoChange() {
    // Set before connectBoth(), because the state asks for its tap while starting.
    a().events.tapAllowed = false;
    connectBoth();
    QVERIFY(!a().events.hasTap());
    QSignalSpy notice(a().state.get(), &AppState::noticeChanged);
    a().state->setControlMode(Mode::peer);
    // Checked without waiting: a direct call refuses within the call, unlike the queued shortcut.
    QCOMPARE(a().state->notice(), AppState::noticeNoAccessibility);
    a().state->setControlMode(Mode::peer);
    QCOMPARE(notice.count(), 1); // the equal text is not announced again
    QCOMPARE(a().state->target(), Target::local);
    // Nothing reached B: a round trip of B's own proves the channel is idle.
    b().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    // The list stays empty although A is now driven, so accepting control sends nothing back
    // either.
    QCOMPARE(b().inbound, QStringList());
}

void TestAppStateControl::setTarget_secureInputOn_refusedWithNotice_data() {
    // The number selects the case in the switch of the test; the row name is what a failure report
    // shows.
    QTest::addColumn<int>("source");
    QTest::newRow("session locked") << 0;
    QTest::newRow("platform secure entry") << 1;
    QTest::newRow("grab refused") << 2;
}

void TestAppStateControl::setTarget_secureInputOn_refusedWithNotice() {
    QFETCH(int, source);
    connectBoth();
    // Set after connecting, so that the obstacle is met by the switch and not by the start. All
    // three sources must end in the same notice and the same untouched pointer.
    switch (source) {
    case 0:
        a().sessionLock.locked = true;
        break;
    case 1:
        a().events.secureInput = true;
        break;
    default:
        a().events.grabRefused = true;
        break;
    }
    press(a(), HotkeyKind::otherMac);
    // The shortcut is queued, so the notice needs a wait. Once it is there the refusal is
    // complete, and the checks below can read the state directly.
    QTRY_COMPARE_WITH_TIMEOUT(a().state->notice(), AppState::noticeSecureInput, messageBound);
    QCOMPARE(a().state->target(), Target::local);
    QVERIFY(!a().events.remote);
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
    // A switch that goes through counts one release; a refused one must not disturb the modifiers
    // held on A.
    QCOMPARE(a().events.modifierReleases, 0);
    b().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    QCOMPARE(b().inbound, QStringList());
}

void TestAppStateControl::lockRequested_drivingOrRecording_everyGrabGoesAtOnce() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // The state installs this handler on the lock. Calling it plays the part of the desktop
    // announcing that it is about to lock.
    QVERIFY(a().sessionLock.onLockRequested);
    a().sessionLock.onLockRequested();
    // At once, not at the next check.
    QCOMPARE(a().state->target(), Target::local);
    QVERIFY(!a().events.remote);
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
    // Not the text of a refused switch, noticeSecureInput: here control was held and has been
    // given back.
    QCOMPARE(a().state->notice(), AppState::noticeSecureInputReturned);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);

    // Recording a shortcut grabs the keyboard too, without any driving. Control is already back on
    // A, so this part tests the recording alone.
    a().state->startHotkeyRecording(HotkeyKind::separate);
    QVERIFY(a().events.recording);
    a().sessionLock.onLockRequested();
    QVERIFY(!a().events.recording);
    QVERIFY(!a().state->recordingHotkey());
}

void TestAppStateControl::lockRequested_notDriving_nothingChanges() {
    connectBoth();
    a().sessionLock.onLockRequested();
    QCOMPARE(a().state->controlMode(), Mode::separate);
    // Nothing was taken from the user, so there is nothing to announce.
    QVERIFY(!a().state->notice());
    b().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    // Being driven holds no grab here: nothing to let go.
    a().sessionLock.onLockRequested();
    QCOMPARE(a().state->controlMode(), Mode::thisMac);
    // The lock request must not have cut the link or the driven state short: B can still end its
    // control in the normal way.
    b().state->setControlMode(Mode::separate);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::separate, messageBound);
}

void TestAppStateControl::driving_nothingPolled_lockSignalReturnsControl() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // Direct and asynchronous queries are added up, so that a check of either kind is noticed. The
    // counts are taken once the switch is complete, which keeps its own checks out of the
    // comparison.
    const int lockQueries = a().sessionLock.queries + a().sessionLock.asyncQueries;
    const int checks = a().events.secureInputChecks;
    // Both would return control if anything still asked; nothing wakes up to ask.
    a().sessionLock.locked = true;
    a().events.secureInput = true;
    // Much longer than the intervals from fastIntervals(): 1.2 seconds hold 24 rounds of the 0.05
    // permission poll and 12 of the 0.1 link tick, so a check tied to either would have raised the
    // counts.
    QTest::qWait(1200);
    QCOMPARE(a().sessionLock.queries + a().sessionLock.asyncQueries, lockQueries);
    QCOMPARE(a().events.secureInputChecks, checks);
    // Still remote although both flags are set, which shows that the flags alone do nothing until
    // something reports them.
    QCOMPARE(a().state->target(), Target::remote);

    // The lock's own signal returns control at once.
    a().sessionLock.onLockRequested();
    QCOMPARE(a().state->target(), Target::local);
    QCOMPARE(a().state->notice(), AppState::noticeSecureInputReturned);
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate"}));
}

void TestAppStateControl::grabLost_endsRecordingAndReturnsControlOnlyWhileDriving() {
    connectBoth();
    a().events.loseRemoteGrab();
    QCOMPARE(a().state->controlMode(), Mode::separate);
    QVERIFY(!a().state->notice());
    // The window that took the keys for recording lost the focus: as on Cancel.
    a().state->startHotkeyRecording(HotkeyKind::separate);
    QVERIFY(a().events.recording);
    a().events.loseRemoteGrab();
    QVERIFY(!a().events.recording);
    QVERIFY(!a().state->recordingHotkey());
    QVERIFY(!a().state->notice());
    QCOMPARE(a().state->controlMode(), Mode::separate);
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // Another window took the focus from the capture window.
    a().events.loseRemoteGrab();
    QCOMPARE(a().state->target(), Target::local);
    QVERIFY(!a().events.remote);
    QCOMPARE(a().state->notice(), AppState::noticeSecureInputReturned);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate"}));
}

void TestAppStateControl::modeThisMac_whileDriving_releasesThenRequestsAndIsDriven() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    a().state->setControlMode(Mode::thisMac);
    QCOMPARE(a().state->controlMode(), Mode::separate); // until B's answer arrives
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::peer, messageBound);
    // The first three names are the drive and its release, and the request follows. In the other
    // order B would be asked to take control while A still held it.
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate", "requestControl"}));
    // B grants the request by simply starting to drive; there is no separate answer message.
    QCOMPARE(a().inbound, list({"activate"}));
}

void TestAppStateControl::modeThisMac_separate_requestsAndIsDriven() {
    connectBoth();
    press(a(), HotkeyKind::thisMac);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    // No wait is needed: B switches itself before its "activate" can reach A, and A has already
    // acted on that message.
    QCOMPARE(b().state->controlMode(), Mode::peer);
    QCOMPARE(b().inbound, list({"requestControl"}));
    QCOMPARE(a().inbound, list({"activate"}));
}

void TestAppStateControl::modeThisMac_peerRefuses_noticeThereAndNoChangeHere() {
    // Set on B, since the side that would drive is the one that has to grab the input and so the
    // one that can refuse.
    b().events.secureInput = true;
    connectBoth();
    a().state->setControlMode(Mode::thisMac);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->notice(), AppState::noticeSecureInput, messageBound);
    QCOMPARE(b().state->controlMode(), Mode::separate);
    // The refusal stays on B: A is sent nothing, shows no notice and keeps its mode, as the empty
    // list below confirms.
    QCOMPARE(a().state->controlMode(), Mode::separate);
    QVERIFY(!a().state->notice());
    QCOMPARE(a().inbound, QStringList());
}

void TestAppStateControl::modeSeparate_whileDriving_releasesPeer() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    press(a(), HotkeyKind::separate);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::separate, messageBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);
    // No "key" in the list: even while A's input goes to B, the shortcut is taken out of it and
    // not passed on.
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate"}));
    QVERIFY(!a().events.remote);
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
}

void TestAppStateControl::modeSeparate_whileDriven_requestsReleaseAndWaits() {
    connectBoth();
    b().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    a().state->setControlMode(Mode::separate);
    QCOMPARE(a().state->controlMode(), Mode::thisMac); // until B lets go
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::separate, messageBound);
    QCOMPARE(b().state->controlMode(), Mode::separate);
    // The driven side does not release itself. It asks with one message, and the driver then runs
    // its usual release, seen in A's list below.
    QCOMPARE(b().inbound, list({"requestRelease"}));
    QCOMPARE(a().inbound, list({"activate", "releaseAll", "activate"}));
}

void TestAppStateControl::activateReceived_whileDriving_handsOverAndEndsDriven() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // B, being driven, takes control itself: A must let go and become driven.
    press(b(), HotkeyKind::otherMac);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::peer, messageBound);
    // B's mode already reads "peer" from its own switch, so it does not prove that A's release has
    // arrived. The list has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(b().inbound, list({"activate", "releaseAll", "activate"}),
                              messageBound);
    QCOMPARE(a().inbound, list({"activate"}));
    QVERIFY(!a().events.remote);
    QVERIFY(b().events.remote);
}

void TestAppStateControl::bothSwitchToPeerAtOnce_bothEndSeparate() {
    connectBoth();
    // No events are processed between the two calls, so each side switches before it can have seen
    // the other's "activate".
    a().state->setControlMode(Mode::peer);
    b().state->setControlMode(Mode::peer);
    QCOMPARE(a().state->controlMode(), Mode::peer);
    QCOMPARE(b().state->controlMode(), Mode::peer);
    // Each side gets "activate" while driving, lets go with "releaseAll" and a closing "activate",
    // and is marked as driven until the other's closing message comes. Three messages each way
    // therefore mean that the exchange is over and the modes can be read directly.
    QTRY_COMPARE_WITH_TIMEOUT(a().inbound.size(), 3, messageBound);
    QTRY_COMPARE_WITH_TIMEOUT(b().inbound.size(), 3, messageBound);
    QCOMPARE(a().inbound, list({"activate", "releaseAll", "activate"}));
    QCOMPARE(b().inbound, list({"activate", "releaseAll", "activate"}));
    QCOMPARE(a().state->controlMode(), Mode::separate);
    QCOMPARE(b().state->controlMode(), Mode::separate);
    QVERIFY(!a().events.remote);
    QVERIFY(!b().events.remote);
}

void TestAppStateControl::activateFalse_whileDriven_releasesHeldKeysAndButtons() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // One key and one button are held down and never released by A, so B's injector has something
    // left to free.
    a().events.deliver(InputEvent::keyboard(12, true));
    a().events.deliver(InputEvent::mouse(EventType::leftMouseDown, Point{1, 1}, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->injector().buttonsDown().empty(), messageBound);
    // The key was sent before the button, so once the button is down the key needs no wait of its
    // own.
    QCOMPARE(b().state->injector().keysDown().count(12), 1u);
    // A's own release message is what normally frees them; here only activate false comes.
    a().state->link().channel()->send(msg::Activate{false});
    // Sent past A's state, straight on the channel: A still takes itself to be driving, so nothing
    // but B's own handling can free the key and the button.
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::separate, messageBound);
    QVERIFY(b().state->injector().keysDown().empty());
    QVERIFY(b().state->injector().buttonsDown().empty());
}

void TestAppStateControl::releaseAll_notDriven_stillReleasesInjector() {
    connectBoth();
    // Handed directly to the injector, which leaves a key down while B is not driven. Over the
    // link this key would be ignored, as keyMessage_notDriven_notInjected shows.
    b().state->injector().handle(msg::Key{7, true, 0, false});
    QCOMPARE(b().state->injector().keysDown().size(), 1u);
    a().state->link().channel()->send(msg::ReleaseAll{});
    QTRY_VERIFY_WITH_TIMEOUT(b().state->injector().keysDown().empty(), messageBound);
    QCOMPARE(b().state->controlMode(), Mode::separate);
}

void TestAppStateControl::keyMessage_notDriven_notInjected() {
    connectBoth();
    // Counted beforehand and compared afterwards, so that events posted while connecting do not
    // matter.
    const std::size_t before = b().events.posted.size();
    a().state->link().channel()->send(msg::Key{7, true, 0, false});
    // The wait proves that the message has arrived and been handled. Without it the checks below
    // would pass simply because nothing had come yet.
    QTRY_COMPARE_WITH_TIMEOUT(b().inbound, list({"key"}), messageBound);
    QVERIFY(b().state->injector().keysDown().empty());
    QCOMPARE(b().events.posted.size(), before);
}

void TestAppStateControl::linkLost_whileDriving_localAndPointerBack() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    b_.reset(); // the other machine goes away
    QTRY_VERIFY_WITH_TIMEOUT(a().state->linkState() != Link::connected, linkBound);
    // Read directly: by the time the link state has changed, control must already be back, or the
    // pointer would be left detached with no peer to drive.
    QCOMPARE(a().state->controlMode(), Mode::separate);
    QVERIFY(!a().events.remote);
    QVERIFY(a().events.attached);
    QVERIFY(!a().events.cursorHidden);
}

void TestAppStateControl::linkLost_whileDriven_releasesEverything() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // Key 12 and the right button are the two things to look for among the posted events at the
    // end.
    a().events.deliver(InputEvent::keyboard(12, true));
    a().events.deliver(InputEvent::mouse(EventType::rightMouseDown, Point{1, 1}, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!b().state->injector().buttonsDown().empty(), messageBound);
    // Both must be down before A goes away, otherwise there would be nothing to release and the
    // test would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(b().state->injector().keysDown().size(), 1u, messageBound);
    a_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(b().state->linkState() != Link::connected, linkBound);
    QCOMPARE(b().state->controlMode(), Mode::separate);
    QVERIFY(!b().state->isBeingControlled());
    QVERIFY(b().state->injector().keysDown().empty());
    QVERIFY(b().state->injector().buttonsDown().empty());
    // The releases were posted to this machine, not only forgotten.
    bool keyUp = false;
    bool buttonUp = false;
    // Looks through all posted events because the order of the two releases is left open. The key
    // is matched by its code, so the release of another key does not count.
    for (const InputEvent& event : b().events.postedEvents()) {
        keyUp = keyUp ||
                (event.type == EventType::keyUp && event.integerField(EventField::keycode) == 12);
        buttonUp = buttonUp || event.type == EventType::rightMouseUp;
    }
    QVERIFY(keyUp);
    QVERIFY(buttonUp);
}

void TestAppStateControl::hello_differentName_renamesAndStoresWithoutRestart() {
    // A remembers B under an old name; B's hello brings the new one.
    a().storePeer({b().identity.id, QStringLiteral("Old name"), sessionKey()});
    a().start();
    // Attached before B starts, so the change brought by B's hello cannot slip by uncounted.
    QSignalSpy peerSpy(a().state.get(), &AppState::peerChanged);
    b().start();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->peerName(), QStringLiteral("Laptop"), linkBound);
    QCOMPARE(peerSpy.count(), 1);
    const std::optional<PairedPeer> stored = a().storedPeer();
    QVERIFY(stored);
    QCOMPARE(stored->name, QStringLiteral("Laptop"));
    // Saving the new name rewrites the record, and the key has to survive that or the pair could
    // not connect again.
    QCOMPARE(stored->key, sessionKey());
    QCOMPARE(a().state->linkState(), Link::connected);
    // The same name again changes nothing.
    const int writes = a().keychain.writes;
    // Calls the link's handler directly, as if the message had just come in. It runs within the
    // call, so the counts can be compared at once.
    a().state->link().onMessage(msg::Hello{QStringLiteral("Laptop")});
    QCOMPARE(peerSpy.count(), 1);
    QCOMPARE(a().keychain.writes, writes);
}

void TestAppStateControl::hello_oversizeName_storedAndShownTrimmed() {
    connectBoth();
    QSignalSpy peerSpy(a().state.get(), &AppState::peerChanged);
    // One name with two defects: a tab inside the word and a length far beyond the limit.
    const QString huge = QStringLiteral("Lap\ttop ") + QString(1'000'000, u'y');
    a().state->link().onMessage(msg::Hello{huge});
    // The tab is dropped, not turned into a space, so "Laptop " takes 7 bytes. The remaining
    // maxBytes - 7 bytes are filled with "y", one byte each, which gives exactly maxBytes.
    const QString trimmed = QStringLiteral("Laptop ") + QString(PeerName::maxBytes - 7, u'y');
    QCOMPARE(a().state->peerName(), trimmed);
    // init() stored a record for A, so there is one to read even before the new name is saved.
    QTRY_COMPARE_WITH_TIMEOUT(a().storedPeer()->name, trimmed, messageBound);
    QCOMPARE(peerSpy.count(), 1);
    // The same name again, uncut, is no change.
    a().state->link().onMessage(msg::Hello{huge});
    QCOMPARE(peerSpy.count(), 1);
}

void TestAppStateControl::hello_storeFails_noticeUntilALaterSaveSucceeds() {
    a().storePeer({b().identity.id, QStringLiteral("Old name"), sessionKey()});
    // Comes after storePeer(), whose own write has to succeed, and before connecting, so that the
    // save caused by B's hello is the one that fails.
    a().keychain.failWrites(QStringLiteral("The keyring is locked."));
    connectBoth();
    // The new name is shown although it could not be saved; the keychain still holds the old one.
    QTRY_COMPARE_WITH_TIMEOUT(a().state->peerName(), QStringLiteral("Laptop"), linkBound);
    QCOMPARE(a().state->notice(),
             AppState::errorStorePeer + QStringLiteral("The keyring is locked."));
    // The pair itself is intact, so the failure belongs in the notice and not among the pairing
    // errors.
    QVERIFY(!a().state->pairingError());
    QCOMPARE(a().storedPeer()->name, QStringLiteral("Old name"));

    // The keyring takes the next write: the failure no longer holds.
    a().keychain.allowWrites();
    // A different name is needed: an equal one would cause no write, and the notice would stay.
    a().state->link().onMessage(msg::Hello{QStringLiteral("Laptop 2")});
    QCOMPARE(a().storedPeer()->name, QStringLiteral("Laptop 2"));
    QCOMPARE(a().state->notice(), std::nullopt);
}

void TestAppStateControl::channelReplaced_whileDriving_controlReset() {
    connectBoth();
    a().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b().state->controlMode(), Mode::thisMac, messageBound);
    // Attached after the connection is up, so it counts changes caused by the replacement alone.
    QSignalSpy linkSpy(a().state.get(), &AppState::linkStateChanged);

    // B starts afresh (a second instance with the same identity, keychain and key) while its
    // old connection still looks alive to A; B's id sorts first, so the new one dials A.
    Machine fresh(b().identity.id, b().identity.name, *discovery_);
    // With the same identity and key as B, this machine passes for B when it connects. The first B
    // is kept alive, so that A does not see the old connection close.
    fresh.storePeer({a().identity.id, a().identity.name, sessionKey()});
    fresh.start();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->target(), Target::local, linkBound);
    // The link never left connected: only the replacement report could reset control.
    QCOMPARE(linkSpy.count(), 0);
    QCOMPARE(a().state->controlMode(), Mode::separate);
    QVERIFY(!a().events.remote);
    QVERIFY(a().events.attached);
    QTRY_COMPARE_WITH_TIMEOUT(fresh.state->linkState(), Link::connected, linkBound);
    // Control does not carry over to the new connection: the fresh B starts out undriven.
    QCOMPARE(fresh.state->controlMode(), Mode::separate);
}

void TestAppStateControl::controlMode_followsTargetAndControlled_notifiesOnlyOnChange() {
    connectBoth();
    QSignalSpy modeSpy(a().state.get(), &AppState::controlModeChanged);
    QSignalSpy targetSpy(a().state.get(), &AppState::targetChanged);
    b().state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->controlMode(), Mode::thisMac, messageBound);
    QCOMPARE(modeSpy.count(), 1);
    // Being driven changes the mode but not the target, which tells where A's own input goes.
    QCOMPARE(targetSpy.count(), 0);
    // Peer whenever the target is remote, even while still marked as driven.
    a().state->setControlMode(Mode::peer);
    QCOMPARE(a().state->target(), Target::remote);
    // The mark is cleared by B's release message, which cannot have been handled yet because no
    // events have run since the switch.
    QVERIFY(a().state->isBeingControlled());
    QCOMPARE(a().state->controlMode(), Mode::peer);
    // The second change is from "thisMac" straight to "peer"; passing through "separate" would
    // have made it three.
    QCOMPARE(modeSpy.count(), 2);
    QCOMPARE(targetSpy.count(), 1);
    // B's release clears "driven" without changing the mode: no notification.
    QTRY_VERIFY_WITH_TIMEOUT(!a().state->isBeingControlled(), messageBound);
    QCOMPARE(a().state->controlMode(), Mode::peer);
    QCOMPARE(modeSpy.count(), 2);
    // Equal writes notify nobody.
    a().state->setTarget(Target::remote);
    QCOMPARE(targetSpy.count(), 1);
}

// Runs on a core application without a window system, so the test needs no display.
QTEST_GUILESS_MAIN(TestAppStateControl)
#include "tst_appstate_control.moc"
