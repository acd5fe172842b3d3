// The GlobalShortcuts client against a scripted portal service on a private session bus: the
// shortcuts bound with their preferred triggers, a refusal, Activated, and the triggers the
// desktop reports.
#include "scriptedportal.h"

#include "input/inputevent.h"
#include "platform/portal/globalshortcutsportal.h"

#include <QSignalSpy>

using namespace tw;
using namespace tw::test;
using namespace Qt::StringLiterals;

namespace {
constexpr int bound = 10000;
} // namespace

class TestGlobalShortcutsPortal : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() { portal_.stop(); }
    void bind_hotkeys_carryPreferredTriggers_data();
    void bind_hotkeys_carryPreferredTriggers();
    void bind_refused_notBound();
    void activated_boundShortcut_reportsItsRoleAndTriggerChanges();

  private:
    ScriptedPortal portal_;
};

void TestGlobalShortcutsPortal::bind_hotkeys_carryPreferredTriggers_data() {
    QTest::addColumn<Hotkey>("otherMac");
    QTest::addColumn<QString>("layoutText");
    QTest::addColumn<QString>("trigger");
    const std::uint64_t all = EventFlag::control | EventFlag::option | EventFlag::command;
    QTest::newRow("default") << Hotkey::defaultFor(HotkeyKind::otherMac) << QString()
                             << u"CTRL+ALT+LOGO+Right"_s;
    QTest::newRow("every modifier, a letter")
        << Hotkey{0, all | EventFlag::shift} << u"a"_s << u"CTRL+ALT+SHIFT+LOGO+a"_s;
    QTest::newRow("the layout's character")
        << Hotkey{0x13, EventFlag::control} << u"é"_s << u"CTRL+eacute"_s;
    QTest::newRow("function key") << Hotkey{96, EventFlag::option} << QString() << u"ALT+F5"_s;
    QTest::newRow("no name: the desktop chooses") << Hotkey{110, all} << QString() << QString();
}

void TestGlobalShortcutsPortal::bind_hotkeys_carryPreferredTriggers() {
    QFETCH(Hotkey, otherMac);
    QFETCH(QString, layoutText);
    QFETCH(QString, trigger);
    QVERIFY(portal_.start());
    GlobalShortcutsPortal shortcuts(QDBusConnection::sessionBus());
    HotkeyTable table = defaultHotkeys();
    table[HotkeyKind::otherMac] = otherMac;
    const std::map<HotkeyKind, QString> descriptions{{HotkeyKind::otherMac, u"Go to other Mac"_s}};
    shortcuts.bind(table, descriptions, [&](std::uint16_t code) -> std::optional<QString> {
        if (code == otherMac.keyCode && !layoutText.isEmpty())
            return layoutText;
        return std::nullopt;
    });
    QTRY_COMPARE_WITH_TIMEOUT(shortcuts.state(), GlobalShortcutsPortal::State::bound, bound);

    const QJsonArray sent = portal_.argumentsOf(u"gs.BindShortcuts"_s).first()[1].toArray();
    QCOMPARE(sent.size(), 3);
    const QJsonArray first = sent[0].toArray();
    QCOMPARE(first[0].toString(), u"otherMac"_s);
    QCOMPARE(first[1]["description"_L1].toString(), u"Go to other Mac"_s);
    QCOMPARE(sent[1].toArray()[1]["description"_L1].toString(), u"thisMac"_s);
    QCOMPARE(first[1]["preferred_trigger"_L1].toString(), trigger);
    QCOMPARE(sent[1].toArray()[0].toString(), u"thisMac"_s);
    QCOMPARE(sent[1].toArray()[1]["preferred_trigger"_L1].toString(), u"CTRL+ALT+LOGO+Left"_s);
    QCOMPARE(sent[2].toArray()[1]["preferred_trigger"_L1].toString(), u"CTRL+ALT+LOGO+Escape"_s);
    // What the desktop reports as bound is what the rows show.
    QCOMPARE(shortcuts.triggers().at(HotkeyKind::separate), u"CTRL+ALT+LOGO+Escape"_s);
    QCOMPARE(shortcuts.triggers().contains(HotkeyKind::otherMac), !trigger.isEmpty());
}

void TestGlobalShortcutsPortal::bind_refused_notBound() {
    QVERIFY(portal_.start());
    portal_.setAnswer(u"gs.BindShortcuts"_s, 1);
    GlobalShortcutsPortal shortcuts(QDBusConnection::sessionBus());
    shortcuts.bind(defaultHotkeys(), {});
    QTRY_COMPARE_WITH_TIMEOUT(shortcuts.state(), GlobalShortcutsPortal::State::refused, bound);
    QVERIFY(shortcuts.triggers().empty());
    QTRY_COMPARE_WITH_TIMEOUT(portal_.openSessions(), 0u, bound);
}

void TestGlobalShortcutsPortal::activated_boundShortcut_reportsItsRoleAndTriggerChanges() {
    QVERIFY(portal_.start({u"--global-shortcuts-version"_s, u"2"_s}));
    portal_.setTrigger(u"thisMac"_s, u"Ctrl+Alt+Meta+Left"_s);
    GlobalShortcutsPortal shortcuts(QDBusConnection::sessionBus());
    QSignalSpy activated(&shortcuts, &GlobalShortcutsPortal::activated);
    shortcuts.bind(defaultHotkeys(), {});
    QTRY_COMPARE_WITH_TIMEOUT(shortcuts.state(), GlobalShortcutsPortal::State::bound, bound);
    QCOMPARE(shortcuts.triggers().at(HotkeyKind::thisMac), u"Ctrl+Alt+Meta+Left"_s);

    for (const HotkeyKind kind : HotkeyKinds::allCases) {
        portal_.activate(HotkeyKinds::rawValue(kind));
        QVERIFY(activated.wait(bound));
        QCOMPARE(activated.takeFirst().at(0).value<HotkeyKind>(), kind);
    }
    // The user changes one in the desktop's settings: the rows follow.
    QSignalSpy changed(&shortcuts, &GlobalShortcutsPortal::triggersChanged);
    portal_.setTrigger(u"otherMac"_s, u"Meta+O"_s);
    portal_.announceTriggers();
    QVERIFY(changed.wait(bound));
    QCOMPARE(shortcuts.triggers().at(HotkeyKind::otherMac), u"Meta+O"_s);
    QCOMPARE(shortcuts.triggers().at(HotkeyKind::thisMac), u"Ctrl+Alt+Meta+Left"_s);

    // Version 2 has the portal's own dialog for changing them.
    QVERIFY(shortcuts.canConfigure());
    shortcuts.configure();
    QTRY_COMPARE_WITH_TIMEOUT(portal_.argumentsOf(u"gs.ConfigureShortcuts"_s).size(), 1, bound);
}

QTEST_GUILESS_MAIN(TestGlobalShortcutsPortal)
#include "tst_globalshortcutsportal.moc"
