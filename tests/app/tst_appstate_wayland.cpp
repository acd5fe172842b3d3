// Machine A (in-memory event services) drives machine B, whose application state posts into a
// headless sway through the Wayland event services; a client window on B's outputs reports
// what arrives. The two talk over TLS on 127.0.0.1.
#include "appfixture.h"
#include "swaysession.h"
#include "waylandclientprocess.h"

#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandkeyboardlayout.h"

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

// Every test runs the whole path: an event delivered to A's fake services is swallowed there, sent
// over the link, posted by B through the compositor, and read back from the client's output. Each
// step is asynchronous, so results are awaited and not read at once.
class TestAppStateWayland : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();
    void permissions_wlrootsSession_accessibilityWhilePostingNoInputMonitoring();
    void drivenBySway_peerInput_arrivesAndIsReleased();
    void drivenBySway_linkCut_nothingHeld();

  private:
    bool focusMain();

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
    // One output at the origin and no window borders, so that client coordinates equal output
    // coordinates and the expected motion values can be computed directly.
    QVERIFY2(sway_.start("output HEADLESS-1 resolution 1280x800 position 0 0\n"
                         "default_border none\n"
                         "xwayland disable\n",
                         &error),
             qPrintable(error));
    // libxkbcommon reads this variable for its default layout. It is set only while the services
    // open, so the letters expected below do not depend on the host and nothing later inherits it.
    qputenv("XKB_DEFAULT_LAYOUT", "us");
    servicesB_ =
        WaylandEventServices::open(WaylandKeyboardLayout::userLayout(sway_.clientEnvironment()),
                                   QFile::encodeName(sway_.waylandSocket()));
    qunsetenv("XKB_DEFAULT_LAYOUT");
    QVERIFY(servicesB_);
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(u"BBBB-A"_s, u"Studio"_s, *discovery_);
    b_ = std::make_unique<Machine>(u"AAAA-B"_s, u"Laptop"_s, *discovery_);
    // Has to be set before start(). B only borrows the pointer; servicesB_ keeps ownership.
    b_->realEvents = servicesB_.get();
    // Each side stores the other with the same key, so the two connect without going through
    // pairing.
    a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
    b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
    a_->start();
    b_->start();
    // Both ends are awaited, because one can report connected before the other does.
    QTRY_COMPARE_WITH_TIMEOUT(a_->state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(b_->state->linkState(), Link::connected, bound);
    client_ = std::make_unique<WaylandClientProcess>();
    QVERIFY(client_->start(sway_.clientEnvironment(), 1));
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

void TestAppStateWayland::permissions_wlrootsSession_accessibilityWhilePostingNoInputMonitoring() {
    Machine& b = *b_;
    QVERIFY(b.state->hasAccessibility());
    QVERIFY(!b.state->hasInputMonitoring());
    // The compositor goes: nothing can be posted any more, and the row says so.
    sway_.stop();
    // The loss is noticed asynchronously, so the permission is awaited before help is requested.
    QTRY_VERIFY_WITH_TIMEOUT(!b.state->hasAccessibility(), bound);
    b.state->requestAccessibility();
    QCOMPARE(b.helpOpened, QStringList{u"Privacy_Accessibility"_s});
}

void TestAppStateWayland::drivenBySway_peerInput_arrivesAndIsReleased() {
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(focusMain());
    a.state->setControlMode(Mode::peer);
    // The mode is relative to each machine: A controlling its peer appears on B as thisMac. Input
    // sent before B has switched might not be posted.
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    // B's injector starts where B's services last put the pointer.
    QCOMPARE(b.state->injector().cursor(), (Point{640, 400}));
    client_->mark();

    // Key code 0x00 is A on a Mac keyboard and has to arrive as Linux key 30. With Shift in the
    // flags the layout turns it into a capital A.
    InputEvent key = InputEvent::keyboard(0x00, true);
    key.flags = EventFlag::shift | EventFlag::leftShift;
    QCOMPARE(a.events.deliver(key), EventServices::TapDecision::swallow);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 30 1 A"_s),
                              qPrintable(client_->since().join(u'|')), bound);
    // The position {0, 0} plays no part; only the deltas count. From the start at 640, 400 they
    // give 640 + 30 = 670 and 400 - 20 = 380.
    InputEvent motion = InputEvent::mouse(EventType::mouseMoved, {0, 0}, 0);
    motion.setIntegerField(EventField::deltaX, 30);
    motion.setIntegerField(EventField::deltaY, -20);
    QCOMPARE(a.events.deliver(motion), EventServices::TapDecision::swallow);
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"motion 670.00 380.00"_s),
                              qPrintable(client_->since().join(u'|')), bound);
    // Arrives as Linux button 273, the right one. Neither it nor the key is released here, so both
    // are still held when control is given back.
    InputEvent press = InputEvent::mouse(EventType::rightMouseDown, {0, 0}, 1);
    QCOMPARE(a.events.deliver(press), EventServices::TapDecision::swallow);
    QTRY_VERIFY_WITH_TIMEOUT(client_->has(u"button 273 1"_s), bound);

    // Giving control back releases what B still holds.
    client_->mark();
    a.state->setControlMode(Mode::separate);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::separate, bound);
    // The release must name a small a: Shift has to be lifted before the key goes up. The empty
    // modifiers line shows that none remains set.
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 30 0 a"_s) && client_->has(u"button 273 0"_s) &&
                                  client_->last(u"modifiers"_s, false) == u"modifiers"_s,
                              qPrintable(client_->since().join(u'|')), bound);
}

void TestAppStateWayland::drivenBySway_linkCut_nothingHeld() {
    Machine& a = *a_;
    Machine& b = *b_;
    QVERIFY(focusMain());
    a.state->setControlMode(Mode::peer);
    QTRY_COMPARE_WITH_TIMEOUT(b.state->controlMode(), Mode::thisMac, bound);
    client_->mark();
    const std::uint64_t control = EventFlag::control | EventFlag::leftControl;
    InputEvent controlDown = InputEvent::keyboard(0x3B, true);
    // A Mac reports modifier keys as flagsChanged and not as key presses, so the type set by
    // keyboard() is replaced.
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
    // Control has to be in effect on B before the link is cut, or its release below would prove
    // nothing.
    QCOMPARE(client_->last(u"modifiers"_s), u"modifiers Control"_s);

    // A goes away without a word: B notices the silence and lets go of everything.
    client_->mark();
    a_.reset();
    // The limit is twice the usual one, since B must first let its silence timeout run out before
    // it releases the key, the button and the modifier.
    QTRY_VERIFY2_WITH_TIMEOUT(client_->has(u"key 31 0 s"_s) && client_->has(u"button 272 0"_s) &&
                                  client_->last(u"modifiers"_s, false) == u"modifiers"_s,
                              qPrintable(client_->since().join(u'|')), 10000);
    QVERIFY(!b.state->isBeingControlled());
}

QTEST_GUILESS_MAIN(TestAppStateWayland)
#include "tst_appstate_wayland.moc"
