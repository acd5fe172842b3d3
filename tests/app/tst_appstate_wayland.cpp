// One machine's application state runs on a headless sway through the Wayland event
// services, the other on in-memory ones; the two talk over TLS on 127.0.0.1. Driven, the sway
// machine posts what a client window on its output reports; driving, it captures what the
// client's virtual keyboard and pointer (the "physical" devices) send.
#include "appfixture.h"
#include "swayservices.h"
#include "waylandclientprocess.h"

#include "platform/wayland/waylandeventservices.h"

#include <QTest>

#include <unistd.h>

using namespace tw;
using namespace tw::test;
using namespace Qt::StringLiterals;
using Mode = AppState::ControlMode;
using Link = AppState::LinkState;

namespace {
constexpr int bound = 5000;
} // namespace

class TestAppStateWayland : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();
    void permissions_wlrootsSession_grantedWhileTheCompositorServes();
    void drivenBySway_peerInput_arrivesAndIsReleased();
    void drivenBySway_linkCut_nothingHeld();
    void drivingFromSway_input_forwardedUntilGoToThisMac();
    void drivingFromSway_focusTaken_returnsWithNothingHeld();
    void drivingFromSway_compositorGone_controlBack();

  private:
    bool focusMain();
    // Starts both machines, the sway one as A (driving) or as B (driven), and links them.
    bool startMachines(bool swayDrives);
    bool captureWindowListed() const;
    bool driveFromSway();

    // The members are declared in order of dependence. Destruction runs in reverse, so B is gone
    // before the services it points to, and those before the compositor.
    SwaySession sway_;
    std::unique_ptr<WaylandEventServices> servicesB_;
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
    std::unique_ptr<WaylandClientProcess> client_;
};

void TestAppStateWayland::init() {
    if (geteuid() != 0)
        QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
    QString error;
    QVERIFY2(sway_.start(SwaySession::lockingConfig, &error), qPrintable(error));
    servicesB_ = SwayServices::open(sway_);
    QVERIFY(servicesB_);
    client_ = std::make_unique<WaylandClientProcess>();
    QVERIFY(client_->start(sway_.clientEnvironment(), 1));
}

bool TestAppStateWayland::startMachines(bool swayDrives) {
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(u"BBBB-A"_s, u"Studio"_s, *discovery_);
    b_ = std::make_unique<Machine>(u"AAAA-B"_s, u"Laptop"_s, *discovery_);
    (swayDrives ? a_ : b_)->realEvents = servicesB_.get();
    a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
    b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
    a_->start();
    b_->start();
    return QTest::qWaitFor(
        [this] {
            return a_->state->linkState() == Link::connected &&
                   b_->state->linkState() == Link::connected;
        },
        bound);
}

bool TestAppStateWayland::captureWindowListed() const {
    const auto tree = sway_.swaymsg({u"-t"_s, u"get_tree"_s});
    return !tree || tree->contains("org.twinhollow.Twinhollow");
}

// A, on sway, takes control of B.
bool TestAppStateWayland::driveFromSway() {
    a_->state->setControlMode(Mode::peer);
    return a_->state->target() == AppState::ControlTarget::remote &&
           QTest::qWaitFor([this] { return b_->state->isBeingControlled(); }, bound) &&
           servicesB_->capture().focused() && captureWindowListed();
}

void TestAppStateWayland::cleanup() {
    // Clients go before what they use: the window and both machines first, then discovery and the
    // Wayland services, and the compositor last.
    client_.reset();
    a_.reset();
    b_.reset();
    discovery_.reset();
    servicesB_.reset();
    sway_.stop();
}

bool TestAppStateWayland::focusMain() {
    // The centre of the 1280x800 output. Wayland sends keys only to the focused surface, so typing
    // before keyboard-enter has arrived would be lost; the result is false if it does not come
    // within the bound.
    servicesB_->warpPointer({640, 400});
    return QTest::qWaitFor([this] { return !client_->last(u"keyboard-enter"_s).isEmpty(); }, bound);
}

void TestAppStateWayland::permissions_wlrootsSession_grantedWhileTheCompositorServes() {
    QVERIFY(startMachines(false));
    Machine& b = *b_;
    QVERIFY(b.state->hasAccessibility());
    // Sway offers the pointer lock and relative motion the capture window needs.
    QVERIFY(b.state->hasInputMonitoring());
    // The compositor goes: nothing can be posted or captured any more, and the rows say so.
    sway_.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!b.state->hasAccessibility(), bound);
    QVERIFY(!b.state->hasInputMonitoring());
    b.state->requestAccessibility();
    b.state->requestInputMonitoring();
    QCOMPARE(b.helpOpened, (QStringList{u"Privacy_Accessibility"_s, u"Privacy_ListenEvent"_s}));
}

void TestAppStateWayland::drivenBySway_peerInput_arrivesAndIsReleased() {
    QVERIFY(startMachines(false));
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(focusMain());
    a.state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    // B's injector starts where B's services last put the pointer.
    QCOMPARE(b.state->injector().cursor(), (Point{640, 400}));
    client_->mark();

    InputEvent key = InputEvent::keyboard(0x00, true);
    key.flags = EventFlag::shift | EventFlag::leftShift;
    QCOMPARE(a.events.deliver(key), EventServices::TapDecision::swallow);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 30 1 A"_s),
                              qPrintable(client_->since().join(u'|')), bound);
    InputEvent motion = InputEvent::mouse(EventType::mouseMoved, {0, 0}, 0);
    motion.setIntegerField(EventField::deltaX, 30);
    motion.setIntegerField(EventField::deltaY, -20);
    QCOMPARE(a.events.deliver(motion), EventServices::TapDecision::swallow);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"motion 670.00 380.00"_s),
                              qPrintable(client_->since().join(u'|')), bound);
    InputEvent press = InputEvent::mouse(EventType::rightMouseDown, {0, 0}, 1);
    QCOMPARE(a.events.deliver(press), EventServices::TapDecision::swallow);
    QTRY_VERIFY_WITH_TIMEOUT(client_->has(u"button 273 1"_s), bound);

    // Giving control back releases what B still holds.
    client_->mark();
    a.state->setControlMode(Mode::separate);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::separate, bound);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 30 0 a"_s) && client_->has(u"button 273 0"_s) &&
                                  client_->last(u"modifiers"_s, false) == u"modifiers"_s,
                              qPrintable(client_->since().join(u'|')), bound);
}

void TestAppStateWayland::drivenBySway_linkCut_nothingHeld() {
    QVERIFY(startMachines(false));
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(focusMain());
    a.state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    client_->mark();
    const std::uint64_t control = EventFlag::control | EventFlag::leftControl;
    InputEvent controlDown = InputEvent::keyboard(0x3B, true);
    controlDown.type = EventType::flagsChanged;
    controlDown.flags = control;
    QCOMPARE(a.events.deliver(controlDown), EventServices::TapDecision::swallow);
    InputEvent key = InputEvent::keyboard(0x01, true);
    key.flags = control;
    QCOMPARE(a.events.deliver(key), EventServices::TapDecision::swallow);
    InputEvent press = InputEvent::mouse(EventType::leftMouseDown, {0, 0}, 0);
    press.flags = control;
    QCOMPARE(a.events.deliver(press), EventServices::TapDecision::swallow);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"button 272 1"_s) && client_->has(u"key 31 1 s"_s),
                              qPrintable(client_->since().join(u'|')), bound);
    QCOMPARE(client_->last(u"modifiers"_s), u"modifiers Control"_s);

    // A goes away without a word: B notices the silence and lets go of everything.
    client_->mark();
    a_.reset();
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 31 0 s"_s) && client_->has(u"button 272 0"_s) &&
                                  client_->last(u"modifiers"_s, false) == u"modifiers"_s,
                              qPrintable(client_->since().join(u'|')), 10000);
    QVERIFY(!b.state->isBeingControlled());
}

void TestAppStateWayland::drivingFromSway_input_forwardedUntilGoToThisMac() {
    QVERIFY(startMachines(true));
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(driveFromSway());
    client_->mark();
    for (const char* c : {"key 30 1", "key 30 0", "rel 7 -4", "button 273 1", "button 273 0"})
        QVERIFY(client_->send(QString::fromLatin1(c)));
    // B's injector posts what A captured.
    const auto postedTypes = [&b] {
        std::vector<std::uint32_t> types;
        for (const InputEvent& e : b.events.postedEvents())
            types.push_back(e.type);
        return types;
    };
    const std::vector<std::uint32_t> forwarded{EventType::keyDown, EventType::keyUp,
                                               EventType::mouseMoved, EventType::rightMouseDown,
                                               EventType::rightMouseUp};
    QTRY_COMPARE_WITH_TIMEOUT(postedTypes(), forwarded, bound);
    QCOMPARE(b.events.postedEvents().front().integerField(EventField::keycode), 0x00);
    QCOMPARE(b.state->injector().cursor(), (Point{107, 96}));

    // Control, Option (Alt), Command (Super) and the left arrow: "Go to this Mac".
    for (const char* c : {"key 29 1", "key 56 1", "key 125 1", "key 105 1", "key 105 0",
                          "key 125 0", "key 56 0", "key 29 0"})
        QVERIFY(client_->send(QString::fromLatin1(c)));
    QTRY_COMPARE_WITH_TIMEOUT(a.state->controlMode(), Mode::thisMac, bound);
    QCOMPARE(a.state->target(), AppState::ControlTarget::local);
    QVERIFY(!servicesB_->capture().shown());
    QTRY_VERIFY_WITH_TIMEOUT(!captureWindowListed(), bound);
    // The window under it has the keyboard again, and got nothing while A drove.
    QTRY_VERIFY2_WITH_TIMEOUT(
        client_->last(u"keyboard-enter"_s).startsWith(u"keyboard-enter 0 0"_s),
        qPrintable(client_->since().join(u'|')), bound);
    for (const QString& line : client_->since())
        QVERIFY2(!line.startsWith(u"key 30") && !line.startsWith(u"button"), qPrintable(line));
    // The shortcut's own key reached neither machine's programs.
    for (const InputEvent& e : b.events.postedEvents()) {
        QVERIFY(!(e.type == EventType::keyDown || e.type == EventType::keyUp) ||
                e.integerField(EventField::keycode) != 123);
    }
}

void TestAppStateWayland::drivingFromSway_focusTaken_returnsWithNothingHeld() {
    QVERIFY(startMachines(true));
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(driveFromSway());
    QVERIFY(client_->send(u"key 30 1"_s));
    QVERIFY(client_->send(u"button 272 1"_s));
    const auto posted = [&b](std::uint32_t type) {
        const auto events = b.events.postedEvents();
        return std::count_if(events.begin(), events.end(),
                             [type](const InputEvent& e) { return e.type == type; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        posted(EventType::keyDown) >= 1 && posted(EventType::leftMouseDown) == 1, bound);

    // Another window takes the focus, as a lock screen or a dialog would.
    QVERIFY(client_->send(u"window"_s));
    // Sway lists the window once it has mapped it.
    QTRY_VERIFY_WITH_TIMEOUT(sway_.swaymsg({u"[title=\"twinhollow other\"] focus"_s}), bound);
    QTRY_COMPARE_WITH_TIMEOUT(a.state->target(), AppState::ControlTarget::local, bound);
    QCOMPARE(a.state->noticeText(), AppState::noticeSecureInputReturned);
    QVERIFY(!servicesB_->capture().shown());
    QTRY_VERIFY_WITH_TIMEOUT(!b.state->isBeingControlled(), bound);
    // B let go of the key and the button A's user still holds.
    QCOMPARE(posted(EventType::keyUp), 1);
    QCOMPARE(posted(EventType::leftMouseUp), 1);
    QCOMPARE(b.events.postedEvents().back().type, EventType::leftMouseUp);
}

void TestAppStateWayland::drivingFromSway_compositorGone_controlBack() {
    QVERIFY(startMachines(true));
    QVERIFY(driveFromSway());
    client_.reset();
    sway_.stop();
    QTRY_COMPARE_WITH_TIMEOUT(a_->state->target(), AppState::ControlTarget::local, bound);
    QCOMPARE(a_->state->noticeText(), AppState::noticeSecureInputReturned);
    QTRY_VERIFY_WITH_TIMEOUT(!b_->state->isBeingControlled(), bound);
}

QTEST_GUILESS_MAIN(TestAppStateWayland)
#include "tst_appstate_wayland.moc"
