// Machine A (in-memory event services) drives machine B, whose application state posts through
// the RemoteDesktop portal; A takes its local shortcuts from the GlobalShortcuts portal. Both
// portals are the scripted service on the test's private session bus; the machines talk over
// TLS on 127.0.0.1.
#include "appfixture.h"
#include "scriptedportal.h"

#include "platform/portal/globalshortcutsportal.h"
#include "platform/portal/portaleventservices.h"
#include "ui/desktopshortcuts.h"

#include <QTest>

using namespace tw;
using namespace tw::test;
using namespace Qt::StringLiterals;
using Mode = AppState::ControlMode;
using Link = AppState::LinkState;
using Target = AppState::ControlTarget;

namespace {
constexpr int bound = 10000;

// What B's portal was told to press and release, as "KeyboardKeycode 30 1".
QStringList notified(ScriptedPortal& portal) {
    QStringList lines;
    for (const QJsonValue& call : portal.calls()) {
        const QString method = call["method"_L1].toString();
        if (!method.startsWith("rd.Notify"_L1))
            continue;
        QStringList words{method.mid(9)};
        const QJsonArray args = call["args"_L1].toArray();
        for (qsizetype i = 1; i < args.size(); ++i)
            words << QString::number(args[i].toDouble());
        lines << words.join(u' ');
    }
    return lines;
}
} // namespace

class TestAppStatePortal : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup();
    void grantAccess_portalAnswers_data();
    void grantAccess_portalAnswers();
    void drivenThroughPortal_peerInput_arrivesAndIsReleased();
    void drivenThroughPortal_sessionClosed_missingUntilGrantedAgain();
    void portalShortcut_activated_switchesAsTheGrabbedOne();
    void portalShortcuts_refused_rowsGiveTheCommand();

  private:
    bool setUp(const QStringList& portalArguments = {});
    bool grantB();

    ScriptedPortal portal_;
    std::unique_ptr<PortalEventServices> servicesB_;
    std::unique_ptr<GlobalShortcutsPortal> shortcutsPortalA_;
    std::unique_ptr<DesktopShortcuts> shortcutsA_;
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
};

bool TestAppStatePortal::setUp(const QStringList& portalArguments) {
    if (!portal_.start(portalArguments))
        return false;
    PortalEventServices::Options options;
    options.displays = [] { return std::vector<Rect>{Rect{0, 0, 1280, 800}}; };
    options.layout.layout = "us";
    servicesB_ = std::make_unique<PortalEventServices>(QDBusConnection::sessionBus(), options);
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(u"BBBB-A"_s, u"Studio"_s, *discovery_);
    b_ = std::make_unique<Machine>(u"AAAA-B"_s, u"Laptop"_s, *discovery_);
    b_->realEvents = servicesB_.get();
    a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
    b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
    a_->start();
    b_->start();
    shortcutsPortalA_ = std::make_unique<GlobalShortcutsPortal>(QDBusConnection::sessionBus());
    shortcutsA_ = std::make_unique<DesktopShortcuts>(*a_->state, shortcutsPortalA_.get(),
                                                     KeyLayoutTranslator{}, nullptr);
    return QTest::qWaitFor(
        [this] {
            return a_->state->linkState() == Link::connected &&
                   b_->state->linkState() == Link::connected;
        },
        bound);
}

void TestAppStatePortal::cleanup() {
    shortcutsA_.reset();
    shortcutsPortalA_.reset();
    a_.reset();
    b_.reset();
    discovery_.reset();
    servicesB_.reset();
    portal_.stop();
}

bool TestAppStatePortal::grantB() {
    b_->state->requestAccessibility();
    return QTest::qWaitFor([this] { return b_->state->hasAccessibility(); }, bound);
}

void TestAppStatePortal::grantAccess_portalAnswers_data() {
    QTest::addColumn<QStringList>("portalArguments");
    QTest::addColumn<uint>("firstAnswer");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QStringList>("help");
    QTest::newRow("allowed") << QStringList() << 0u << true << QStringList();
    // A refusal is the user's answer, not a fault: no help page, and the next ask asks again.
    QTest::newRow("denied") << QStringList() << 1u << false << QStringList();
    QTest::newRow("no portal") << QStringList{u"--remote-desktop-version"_s, u"0"_s} << 0u << false
                               << QStringList{u"Privacy_Accessibility"_s};
}

void TestAppStatePortal::grantAccess_portalAnswers() {
    QFETCH(QStringList, portalArguments);
    QFETCH(uint, firstAnswer);
    QFETCH(bool, granted);
    QFETCH(QStringList, help);
    QVERIFY(setUp(portalArguments));
    Machine& b = *b_;
    // Not before it is asked for: no dialog appears unasked at start-up.
    QVERIFY(!b.state->hasAccessibility());
    QCOMPARE(portal_.dialogs(), 0u);
    if (!help.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(servicesB_->portal().state(), RemoteDesktopPortal::State::absent,
                                  bound);

    portal_.setAnswer(u"rd.Start"_s, firstAnswer);
    b.state->requestAccessibility();
    QTRY_VERIFY_WITH_TIMEOUT(servicesB_->portal().state() != RemoteDesktopPortal::State::starting,
                             bound);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->hasAccessibility(), granted, bound);
    QCOMPARE(b.helpOpened, help);
    if (firstAnswer == 1) {
        QCOMPARE(portal_.dialogs(), 1u);
        portal_.setAnswer(u"rd.Start"_s, 0);
        QVERIFY(grantB());
        QCOMPARE(portal_.dialogs(), 2u);
        QVERIFY(b.helpOpened.isEmpty());
    }
}

void TestAppStatePortal::drivenThroughPortal_peerInput_arrivesAndIsReleased() {
    QVERIFY(setUp());
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(grantB());
    a.state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    QCOMPARE(b.state->injector().cursor(), (Point{640, 400}));
    portal_.reset();

    InputEvent shiftDown = InputEvent::keyboard(0x38, true);
    shiftDown.type = EventType::flagsChanged;
    shiftDown.flags = EventFlag::shift | EventFlag::leftShift;
    QCOMPARE(a.events.deliver(shiftDown), EventServices::TapDecision::swallow);
    InputEvent key = InputEvent::keyboard(0x00, true);
    key.flags = shiftDown.flags;
    QCOMPARE(a.events.deliver(key), EventServices::TapDecision::swallow);
    InputEvent motion = InputEvent::mouse(EventType::mouseMoved, {0, 0}, 0);
    motion.setIntegerField(EventField::deltaX, 30);
    motion.setIntegerField(EventField::deltaY, -20);
    motion.flags = key.flags;
    QCOMPARE(a.events.deliver(motion), EventServices::TapDecision::swallow);
    InputEvent press = InputEvent::mouse(EventType::rightMouseDown, {0, 0}, 1);
    press.flags = key.flags;
    QCOMPARE(a.events.deliver(press), EventServices::TapDecision::swallow);
    const QStringList input{u"KeyboardKeycode 42 1"_s, u"KeyboardKeycode 30 1"_s,
                            u"PointerMotion 30 -20"_s, u"PointerButton 273 1"_s};
    QTRY_VERIFY2_WITH_TIMEOUT(notified(portal_) == input, qPrintable(notified(portal_).join(u'|')),
                              bound);

    // Giving control back releases what B still holds.
    a.state->setControlMode(Mode::separate);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::separate, bound);
    const auto released = [this, &input] {
        const QStringList lines = notified(portal_).mid(input.size());
        return lines.contains(u"KeyboardKeycode 30 0"_s) &&
               lines.contains(u"KeyboardKeycode 42 0"_s) &&
               lines.contains(u"PointerButton 273 0"_s);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(released(), qPrintable(notified(portal_).join(u'|')), bound);
}

void TestAppStatePortal::drivenThroughPortal_sessionClosed_missingUntilGrantedAgain() {
    QVERIFY(setUp());
    Machine& b = *b_;
    QVERIFY(grantB());
    portal_.closeSessions();
    QTRY_VERIFY_WITH_TIMEOUT(!b.state->hasAccessibility(), bound);
    // "Grant access" asks the desktop again rather than opening the help.
    QVERIFY(grantB());
    QVERIFY(b.helpOpened.isEmpty());
    // The consent kept from the first session restores it without a dialog.
    QCOMPARE(portal_.dialogs(), 1u);
}

void TestAppStatePortal::portalShortcut_activated_switchesAsTheGrabbedOne() {
    QVERIFY(setUp());
    Machine& a = *a_;
    Machine& b = *b_;
    QTRY_COMPARE_WITH_TIMEOUT(shortcutsA_->mode(), DesktopShortcuts::Mode::portal, bound);
    QCOMPARE(shortcutsA_->triggerMap().value(u"otherMac"_s).toString(), u"CTRL+ALT+LOGO+Right"_s);

    portal_.activate(u"otherMac"_s);
    QTRY_COMPARE_WITH_TIMEOUT(a.state->target(), Target::remote, bound);
    QTRY_VERIFY_WITH_TIMEOUT(b.state->isBeingControlled(), bound);
    portal_.activate(u"separate"_s);
    QTRY_COMPARE_WITH_TIMEOUT(a.state->target(), Target::local, bound);
    QTRY_VERIFY_WITH_TIMEOUT(!b.state->isBeingControlled(), bound);
}

void TestAppStatePortal::portalShortcuts_refused_rowsGiveTheCommand() {
    QVERIFY(setUp());
    QTRY_COMPARE_WITH_TIMEOUT(shortcutsA_->mode(), DesktopShortcuts::Mode::portal, bound);
    portal_.setAnswer(u"gs.BindShortcuts"_s, 1);
    // A new table binds anew, and the desktop refuses it.
    HotkeyTable table = a_->state->hotkeys();
    table[HotkeyKind::separate] = Hotkey{53, EventFlag::control | EventFlag::option};
    a_->state->setHotkeys(table);
    QTRY_COMPARE_WITH_TIMEOUT(shortcutsPortalA_->state(), GlobalShortcutsPortal::State::refused,
                              bound);
    QCOMPARE(shortcutsA_->mode(), DesktopShortcuts::Mode::desktop);
    QCOMPARE(DesktopShortcuts::command(u"separate"_s), u"twinhollowctl mode separate"_s);
}

QTEST_GUILESS_MAIN(TestAppStatePortal)
#include "tst_appstate_portal.moc"
