// Start-up, permissions, launch at login and the shortcut settings of the application state.

#include "appfixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace tw;
using namespace tw::test;

namespace {

// Upper limit in milliseconds for the QTRY waits. They return as soon as their condition holds, so
// only a failing test takes this long.
constexpr int bound = 5000;
// The sum of three modifier bits: Control 0x040000, Option 0x080000 and Command 0x100000. The
// default shortcuts all use it and differ only in key code.
constexpr std::uint64_t ctrlOptCmd = 0x1C0000;

// A key press as the keyboard makes it while a shortcut is recorded.
void pressKeys(Machine& machine, std::uint16_t keyCode, std::uint64_t flags) {
    // Both events carry the same flags, so the modifiers still count as held when the key goes up.
    InputEvent down = InputEvent::keyboard(keyCode, true);
    down.flags = flags;
    InputEvent up = InputEvent::keyboard(keyCode, false);
    up.flags = flags;
    machine.events.deliver(down);
    machine.events.deliver(up);
}

} // namespace

// Each test gets its own Machine from init(), adjusts the fake services, and then calls start(),
// which builds the state and returns it. What start-up is meant to read, such as permissions,
// stored settings or refused shortcuts, has to be set before that call; changes made later reach
// the state only through a poll, a report or a request.
class TestAppStateSettings : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void start_emptySettings_defaultShortcutsAndNothingWritten();
    void start_oneEntryUnreadable_onlyThatKindDefaults_data();
    void start_oneEntryUnreadable_onlyThatKindDefaults();
    void start_readsLoginItemAndPermissions();
    void recording_newCombination_storedAsJsonBytes();
    void recording_otherKindsCombination_conflictNoticeNothingStored();
    void recording_ownCombination_storedWithoutNotice();
    void recording_cancelledAtKeyboard_nothingChanges();
    void recording_fromPanelCancel_stopsRecording();
    void startHotkeyRecording_noTap_notRecording();
    void hotkeys_equalWrite_stillUpdatesCaptureTable();
    void shortcutGrabbedElsewhere_atStartUp_noticeAndRetriedAtRefresh();
    void shortcutGrabbedElsewhere_afterRecording_notice();
    void permissionPoll_accessibilityAppears_startsCapture();
    void requestAccessibility_missing_opensHelpAtItsSection();
    void requestInputMonitoring_missing_opensHelpAtItsSection();
    void setLaunchAtLogin_fails_noticeAndActualState();
    void setLaunchAtLogin_onThenOff_followsRegistration();
    void storedPeer_atStartUp_linkSearchesBeforeFirstPoll();

  private:
    // Valid only between init() and cleanup(), as it dereferences the pointer without a check.
    Machine& m() { return *m_; }
    // Declared before m_, so that even without cleanup() it would be destroyed after the Machine
    // that was given it.
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> m_;
};

void TestAppStateSettings::init() {
    discovery_ = std::make_unique<FakeDiscovery>();
    m_ = std::make_unique<Machine>(QStringLiteral("ID-1"), QStringLiteral("Studio"), *discovery_);
}

void TestAppStateSettings::cleanup() {
    // The Machine goes first because it was constructed with *discovery_.
    m_.reset();
    discovery_.reset();
}

void TestAppStateSettings::start_emptySettings_defaultShortcutsAndNothingWritten() {
    AppState& state = m().start();
    const HotkeyTable expected{{HotkeyKind::otherMac, Hotkey{124, ctrlOptCmd}},
                               {HotkeyKind::thisMac, Hotkey{123, ctrlOptCmd}},
                               {HotkeyKind::separate, Hotkey{53, ctrlOptCmd}}};
    QCOMPARE(state.hotkeys(), expected);
    // Flushes pending writes, so that a default stored by start() would have reached the settings
    // before they are checked for keys.
    m().settings.sync();
    QVERIFY(m().settings.allKeys().isEmpty());
    // The capture's table is the loaded one: its grabs are the three defaults.
    QCOMPARE(m().events.shortcuts.size(), 3u);
    // The map is keyed by kind name and carries a ready display text beside the raw key code: key
    // code 124 with the three modifiers becomes the symbols followed by a right arrow.
    const QVariantMap map = state.hotkeyMap();
    QCOMPARE(
        map.value(QStringLiteral("otherMac")).toMap().value(QStringLiteral("display")).toString(),
        QStringLiteral("⌃⌥⌘→"));
    QCOMPARE(map.value(QStringLiteral("separate")).toMap().value(QStringLiteral("keyCode")).toInt(),
             53);
}

// Each row spoils the thisMac entry in a different way: text that does not parse, a number outside
// its range, and two values that are not byte arrays at all.
void TestAppStateSettings::start_oneEntryUnreadable_onlyThatKindDefaults_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("invalid json") << QVariant(QByteArray("{\"keyCode\":"));
    // 70000 does not fit the 16-bit key code, whose maximum is 65535. Cut down without a check it
    // would become 4464, a wrong shortcut instead of the default.
    QTest::newRow("key code out of range")
        << QVariant(QByteArray("{\"keyCode\":70000,\"modifiers\":1}"));
    QTest::newRow("not bytes") << QVariant(42);
    QTest::newRow("list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
}

void TestAppStateSettings::start_oneEntryUnreadable_onlyThatKindDefaults() {
    QFETCH(QVariant, value);
    // Both valid entries differ from the defaults of their kinds, so a loader that dropped the
    // whole table because of one bad entry would be noticed.
    const Hotkey custom{0, 0x140000}; // Control-Command-A
    const Hotkey other{1, 0x0C0000};
    m().settings.setValue(QStringLiteral("switchHotkey"), custom.toJson());
    m().settings.setValue(QStringLiteral("thisMacHotkey"), value);
    m().settings.setValue(QStringLiteral("separateHotkey"), other.toJson());
    // Puts all three entries on disk before the file is read, so that the snapshot below is the
    // state start() finds.
    m().settings.sync();
    QFile file(m().settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    AppState& state = m().start();
    QCOMPARE(state.hotkeys().at(HotkeyKind::otherMac), custom);
    // The parentheses around the braced value are needed: the preprocessor would otherwise split
    // the macro's arguments at the comma inside the braces.
    QCOMPARE(state.hotkeys().at(HotkeyKind::thisMac), (Hotkey{123, ctrlOptCmd}));
    QCOMPARE(state.hotkeys().at(HotkeyKind::separate), other);
    // Nothing is written back.
    m().settings.sync();
    // Opening the file again starts at its beginning. Comparing raw bytes also reveals a bad entry
    // that was repaired or removed, which reading the table back would not show.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestAppStateSettings::start_readsLoginItemAndPermissions() {
    m().loginItem.registered = true;
    // Only input monitoring is missing here. The tap is still created, so accessibility alone
    // decides whether capture starts.
    m().events.listenAccess = false;
    AppState& state = m().start();
    QCOMPARE(state.computerName(), QStringLiteral("Studio"));
    QVERIFY(state.launchAtLogin());
    QVERIFY(state.hasAccessibility());
    QVERIFY(!state.hasInputMonitoring());
    QVERIFY(m().events.hasTap());
    QCOMPARE(m().events.tapCreations, 1);
    QVERIFY(!state.notice());
    QVERIFY(!state.recordingHotkey());
}

void TestAppStateSettings::recording_newCombination_storedAsJsonBytes() {
    AppState& state = m().start();
    // Attached after start(), so it counts only the change made by the recording and not the
    // loading of the table.
    QSignalSpy hotkeys(&state, &AppState::hotkeysChanged);
    state.startHotkeyRecording(QStringLiteral("thisMac"));
    QCOMPARE(state.recordingHotkey(), HotkeyKind::thisMac);
    QCOMPARE(state.recordingHotkeyName(), QStringLiteral("thisMac"));
    QVERIFY(m().events.recording);
    pressKeys(m(), 40, 0x140000 | 0x20000); // Control-Shift-Command-K
    // Recording may end after deliver() has returned, so the wait keeps the event loop running
    // until the state has left recording mode.
    QTRY_VERIFY_WITH_TIMEOUT(!state.recordingHotkey(), bound);
    const Hotkey expected{40, 0x160000};
    QCOMPARE(state.hotkeys().at(HotkeyKind::thisMac), expected);
    QCOMPARE(hotkeys.count(), 1);
    QVERIFY(!state.notice());
    const QVariant stored = m().settings.value(QStringLiteral("thisMacHotkey"));
    QCOMPARE(stored.typeId(), int(QMetaType::QByteArray));
    // The modifiers are written in decimal: 0x140000 | 0x20000 is 0x160000, which is 1441792.
    // Comparing the exact bytes pins the stored format, which later starts depend on.
    QCOMPARE(stored.toByteArray(), QByteArray("{\"keyCode\":40,\"modifiers\":1441792}"));
    // The capture now matches the new combination.
    bool grabbed = false;
    for (const Hotkey& hotkey : m().events.shortcuts)
        grabbed = grabbed || hotkey == expected;
    QVERIFY(grabbed);

    // A later start reads it back.
    m().state.reset();
    QCOMPARE(m().start().hotkeys().at(HotkeyKind::thisMac), expected);
}

void TestAppStateSettings::recording_otherKindsCombination_conflictNoticeNothingStored() {
    AppState& state = m().start();
    state.startHotkeyRecording(HotkeyKind::separate);
    pressKeys(m(), 124, ctrlOptCmd); // otherMac's Right Arrow
    QTRY_VERIFY_WITH_TIMEOUT(!state.recordingHotkey(), bound);
    // The first comparison ties the notice to its constant, the second pins the full wording, so a
    // changed constant cannot pass unnoticed.
    QCOMPARE(state.notice(), QStringLiteral("⌃⌥⌘→") + AppState::noticeShortcutTaken);
    QCOMPARE(state.notice(), QStringLiteral("⌃⌥⌘→ is already used by another shortcut."));
    QCOMPARE(state.hotkeys().at(HotkeyKind::separate), (Hotkey{53, ctrlOptCmd}));
    // A rejected combination must leave no key behind, or the next start would load the duplicate.
    QVERIFY(!m().settings.contains(QStringLiteral("separateHotkey")));
}

void TestAppStateSettings::recording_ownCombination_storedWithoutNotice() {
    AppState& state = m().start();
    state.startHotkeyRecording(HotkeyKind::separate);
    // This is already the shortcut of the kind being recorded. The conflict check has to leave
    // that kind out, or confirming the current combination would be refused.
    pressKeys(m(), 53, ctrlOptCmd);
    QTRY_VERIFY_WITH_TIMEOUT(!state.recordingHotkey(), bound);
    QVERIFY(!state.notice());
    // The entry is written although it equals the default: an explicit recording is stored even
    // when the table does not change.
    QCOMPARE(m().settings.value(QStringLiteral("separateHotkey")).toByteArray(),
             (Hotkey{53, ctrlOptCmd}).toJson());
}

void TestAppStateSettings::recording_cancelledAtKeyboard_nothingChanges() {
    AppState& state = m().start();
    state.startHotkeyRecording(HotkeyKind::otherMac);
    // Escape cancels only without modifiers. The same key code 53 with Control, Option and Command
    // is a valid combination, and the default of separate.
    pressKeys(m(), 53, 0); // plain Escape
    QTRY_VERIFY_WITH_TIMEOUT(!state.recordingHotkey(), bound);
    QCOMPARE(state.hotkeys().at(HotkeyKind::otherMac), (Hotkey{124, ctrlOptCmd}));
    QVERIFY(m().settings.allKeys().isEmpty());
}

void TestAppStateSettings::recording_fromPanelCancel_stopsRecording() {
    AppState& state = m().start();
    QSignalSpy recording(&state, &AppState::recordingHotkeyChanged);
    state.startHotkeyRecording(HotkeyKind::otherMac);
    state.startHotkeyRecording(HotkeyKind::thisMac); // replaces the first
    QCOMPARE(state.recordingHotkey(), HotkeyKind::thisMac);
    state.cancelHotkeyRecording();
    QVERIFY(!state.recordingHotkey());
    // Three changes: none to otherMac, otherMac to thisMac, and thisMac to none. Replacing a
    // recording does not pass through none, which would add a fourth.
    QCOMPARE(recording.count(), 3);
    QVERIFY(!m().events.recording);
    pressKeys(m(), 40, ctrlOptCmd); // no longer recorded
    // There is no condition to wait for when nothing should happen, so a short fixed wait gives a
    // stray recording the chance to show up.
    QTest::qWait(50);
    QCOMPARE(state.hotkeys(), defaultHotkeys());
}

void TestAppStateSettings::startHotkeyRecording_noTap_notRecording() {
    // Recording takes its keys from the tap. Without one it could never finish, so the state must
    // refuse to enter it and send no change signal.
    m().events.tapAllowed = false;
    AppState& state = m().start();
    QSignalSpy recording(&state, &AppState::recordingHotkeyChanged);
    state.startHotkeyRecording(HotkeyKind::thisMac);
    QVERIFY(!state.recordingHotkey());
    QCOMPARE(recording.count(), 0);
    state.startHotkeyRecording(QStringLiteral("noSuchKind"));
    QVERIFY(!state.recordingHotkey());
}

void TestAppStateSettings::hotkeys_equalWrite_stillUpdatesCaptureTable() {
    AppState& state = m().start();
    QSignalSpy hotkeys(&state, &AppState::hotkeysChanged);
    // Empties the fake's table behind the state's back. The three entries can then only return if
    // the setter passes the table on.
    m().events.shortcuts.clear();
    state.setHotkeys(state.hotkeys());
    // The signal depends on a changed value, the update of the capture does not. An early return
    // for equal tables would break the second half.
    QCOMPARE(hotkeys.count(), 0);
    QCOMPARE(m().events.shortcuts.size(), 3u);
}

void TestAppStateSettings::shortcutGrabbedElsewhere_atStartUp_noticeAndRetriedAtRefresh() {
    // A window manager holds Control-Option-Command-Right Arrow.
    m().events.refused = {Hotkey{124, ctrlOptCmd}};
    AppState& state = m().start();
    QCOMPARE(state.notice(), QStringLiteral("⌃⌥⌘→ is already used by another program."));
    // A refused grab does not alter the table: the shortcut stays configured, so that a retry can
    // succeed later.
    QCOMPARE(state.hotkeys().at(HotkeyKind::otherMac), (Hotkey{124, ctrlOptCmd}));
    // The baseline is taken after start(), so the growth awaited next comes from the periodic
    // refresh and not from start-up.
    const int retries = m().events.shortcutRetries;
    QTRY_VERIFY_WITH_TIMEOUT(m().events.shortcutRetries > retries, bound);
    // Once the other program lets go, the retries stop.
    m().events.refused.clear();
    m().events.reportRefusedChanged();
    // Read after the report, so that a retry made while handling it is not counted against the
    // quiet period.
    const int settled = m().events.shortcutRetries;
    QTest::qWait(200);
    QCOMPARE(m().events.shortcutRetries, settled);
}

void TestAppStateSettings::shortcutGrabbedElsewhere_afterRecording_notice() {
    AppState& state = m().start();
    QVERIFY(!state.notice());
    // Set after start(), which therefore raises no notice. The refusal can only come up once the
    // new combination is grabbed.
    m().events.refused = {Hotkey{126, ctrlOptCmd}};
    state.startHotkeyRecording(HotkeyKind::thisMac);
    pressKeys(m(), 126, ctrlOptCmd); // Up Arrow, taken by another program
    QTRY_VERIFY_WITH_TIMEOUT(!state.recordingHotkey(), bound);
    QCOMPARE(state.notice(), QStringLiteral("⌃⌥⌘↑ is already used by another program."));
    QCOMPARE(state.hotkeys().at(HotkeyKind::thisMac), (Hotkey{126, ctrlOptCmd}));
    // Unlike a conflict between two of the application's own kinds, a grab held by another program
    // does not undo the recording: the combination is kept and stored, and the notice only
    // informs.
    QVERIFY(m().settings.contains(QStringLiteral("thisMacHotkey")));
}

void TestAppStateSettings::permissionPoll_accessibilityAppears_startsCapture() {
    m().events.trusted = false;
    m().events.listenAccess = false;
    AppState& state = m().start();
    QVERIFY(!state.hasAccessibility());
    QVERIFY(!m().events.hasTap());
    QSignalSpy access(&state, &AppState::hasAccessibilityChanged);
    QTest::qWait(150); // several polls without a change notify nobody
    QCOMPARE(access.count(), 0);
    // While accessibility is missing, the polls must not even try to create a tap.
    QCOMPARE(m().events.tapCreations, 0);
    m().events.trusted = true;
    m().events.listenAccess = true;
    // Waiting for the tap and then reading both permissions without another wait requires them to
    // be up to date by the time capture starts.
    QTRY_VERIFY_WITH_TIMEOUT(m().events.hasTap(), bound);
    QVERIFY(state.hasAccessibility());
    QVERIFY(state.hasInputMonitoring());
    QCOMPARE(access.count(), 1);
    QCOMPARE(m().events.tapCreations, 1);
    // A withdrawn permission only updates the member; the running capture stays.
    m().events.trusted = false;
    QTRY_VERIFY_WITH_TIMEOUT(!state.hasAccessibility(), bound);
    QVERIFY(m().events.hasTap());
}

void TestAppStateSettings::requestAccessibility_missing_opensHelpAtItsSection() {
    m().events.trusted = false;
    AppState& state = m().start();
    state.requestAccessibility();
    QCOMPARE(m().helpOpened, QStringList{QStringLiteral("Privacy_Accessibility")});
    // No event loop runs between this line and the next request, so the request has to ask for the
    // current permission. The last polled value would still say missing and open the help a second
    // time.
    m().events.trusted = true;
    state.requestAccessibility();
    QCOMPARE(m().helpOpened.size(), 1);
}

void TestAppStateSettings::requestInputMonitoring_missing_opensHelpAtItsSection() {
    m().events.listenAccess = false;
    AppState& state = m().start();
    state.requestInputMonitoring();
    QCOMPARE(m().helpOpened, QStringList{QStringLiteral("Privacy_ListenEvent")});
    QVERIFY(!state.hasInputMonitoring()); // only the next poll updates it
}

void TestAppStateSettings::setLaunchAtLogin_fails_noticeAndActualState() {
    // A non-empty text makes the fake registration fail, and the notice appends it to its own
    // wording.
    m().loginItem.failure = QStringLiteral("Permission denied");
    AppState& state = m().start();
    state.setLaunchAtLogin(true);
    // The property reports what is registered, not what was asked for, so a switch bound to it
    // falls back to off.
    QVERIFY(!state.launchAtLogin());
    QCOMPARE(state.notice(), QStringLiteral("Could not change launch at login: Permission denied"));
}

void TestAppStateSettings::setLaunchAtLogin_onThenOff_followsRegistration() {
    AppState& state = m().start();
    QSignalSpy spy(&state, &AppState::launchAtLoginChanged);
    state.setLaunchAtLogin(true);
    QVERIFY(state.launchAtLogin());
    QVERIFY(m().loginItem.registered);
    state.setLaunchAtLogin(false);
    QVERIFY(!state.launchAtLogin());
    QVERIFY(!m().loginItem.registered);
    // One signal for off to on and one for on to off.
    QCOMPARE(spy.count(), 2);
    QVERIFY(!state.notice());
}

void TestAppStateSettings::storedPeer_atStartUp_linkSearchesBeforeFirstPoll() {
    m().storePeer({QStringLiteral("ID-2"), QStringLiteral("Laptop"), sessionKey()});
    // Counted after storePeer(), so that writes made by the preparation are not charged to
    // start().
    const int writes = m().keychain.writes;
    AppState& state = m().start();
    QCOMPARE(state.peerName(), QStringLiteral("Laptop"));
    QVERIFY(state.isPaired());
    // Checked with no wait after start(): the link has to begin its search during start-up and not
    // at the first poll.
    QCOMPARE(state.linkState(), AppState::LinkState::searching);
    // With a peer already stored there is nobody to pair with, so the pairing side stays idle.
    QVERIFY(!state.joiner().isBrowsing());
    QCOMPARE(m().keychain.writes, writes); // adopted, not written back
}

QTEST_GUILESS_MAIN(TestAppStateSettings)
#include "tst_appstate_settings.moc"
