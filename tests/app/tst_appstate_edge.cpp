// Edge switching between two application states joined by the real peer link over TLS on
// 127.0.0.1, with in-memory event services and edge watches.

#include "appfixture.h"

#include "input/inputinjector.h"

#include <QTest>

using namespace tw;
using namespace tw::test;

using Mode = AppState::ControlMode;
using Link = AppState::LinkState;
using Side = EdgeSwitch::Side;

namespace {

constexpr int linkBound = 10000;
constexpr int messageBound = 5000;
const QString edgeName = QString::fromLatin1(MessageCodec::edgeSwitchExtension);

} // namespace

Q_DECLARE_METATYPE(tw::Point)

class TestAppStateEdge : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs before each test and each data row. Each machine already holds the other's record, so
    // the tests link without pairing. Neither is started here, which lets a test change
    // withEdgeWatch or the settings first.
    void init() {
        discovery_ = std::make_unique<FakeDiscovery>();
        a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"),
                                       *discovery_);
        b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"),
                                       *discovery_);
        a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
        b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
        for (Machine* m : {a_.get(), b_.get()})
            m->withEdgeWatch = true;
        a_->events.displays = {{0, 0, 1000, 800}};
        b_->events.displays = {{0, 0, 2000, 1200}};
        a_->events.pointer = Point{500, 400};
        b_->events.pointer = Point{900, 900};
    }
    void cleanup() {
        // The machines were built on a reference to the discovery, so they go before it.
        a_.reset();
        b_.reset();
        discovery_.reset();
    }

    void side_setOnOne_oppositeOnTheOther() {
        connectBoth();
        a_->state->setEdgeSide(Side::below);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->edgeSide(), Side::above, messageBound);
        QCOMPARE(b_->settings.value(AppState::edgeSideKey).toString(), QStringLiteral("above"));
        QCOMPARE(a_->settings.value(AppState::edgeSideKey).toString(), QStringLiteral("below"));
        // Not sent back: B's change from the link does not come round to A again.
        QTest::qWait(100);
        // The wait above ran the event loop, so an echo would have been delivered by now; inbound
        // has been recorded since the end of connectBoth.
        QCOMPARE(a_->state->edgeSide(), Side::below);
        QVERIFY(!a_->inbound.contains(QStringLiteral("edgeSide")));
    }

    void off_byDefault_nothingWatched() {
        connectBoth();
        QVERIFY(!a_->state->edgeSwitching());
        QVERIFY(a_->edgeWatch.watched.empty());
        a_->state->setEdgeSwitching(true);
        // x 1000 is the right edge of the 1000 by 800 display; 24 px are left out at both corners,
        // so the watched stretch runs from 24 to 800 - 24 = 776.
        QCOMPARE(a_->edgeWatch.watched, (std::vector<EdgeSwitch::Segment>{{1000, 24, 776}}));
        QCOMPARE(a_->edgeWatch.watchedSide, std::optional(Side::right));
        QVERIFY(a_->settings.value(AppState::edgeSwitchingKey).toBool());
        // A monitor added to the right moves the edge there.
        a_->events.displays.push_back({1000, 0, 500, 400});
        a_->edgeWatch.reportDisplaysChanged();
        // The new monitor is 400 high, which gives 24 to 400 - 24 = 376 at x 1500. The lower half
        // of the first display's right edge, though still free, is not watched.
        QCOMPARE(a_->edgeWatch.watched, (std::vector<EdgeSwitch::Segment>{{1500, 24, 376}}));
        // One taken away without a word: the next push against the old edge lifts it.
        a_->events.displays.pop_back();
        // 40 px is enough to cross in one push elsewhere in these tests, so the mode staying
        // separate shows that a push at a vanished edge just refreshes the watch.
        a_->edgeWatch.report({{1499, 200}, 40, 0, false});
        QCOMPARE(a_->state->controlMode(), Mode::separate);
        QCOMPARE(a_->edgeWatch.watched, (std::vector<EdgeSwitch::Segment>{{1000, 24, 776}}));
    }

    void pushOut_controlMoves_peerPointerAtMatchingPoint() {
        connectBoth();
        turnOn(Side::right);
        // A quarter down A's right edge, pushed 40 px.
        a_->events.pointer = Point{999, 200};
        // Pushes add up: 20 px are not enough, 20 more at the same place are.
        a_->edgeWatch.report({{999, 200}, 20, 0, false});
        QCOMPARE(a_->state->controlMode(), Mode::separate);
        a_->edgeWatch.report({{999, 200}, 20, 0, false});
        QCOMPARE(a_->state->controlMode(), Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, messageBound);
        QTRY_VERIFY_WITH_TIMEOUT(!b_->events.warps.empty(), messageBound);
        // 200 of 800 down A is a quarter, and a quarter of B's 1200 is 300; x 0 is B's left edge,
        // opposite to A's right.
        QCOMPARE(b_->events.warps.back(), (Point{0, 300}));
        QCOMPARE(b_->state->injector().cursor(), (Point{0, 300}));
        // While driving, A's watch is off.
        QVERIFY(a_->edgeWatch.watched.empty());

        // B's injected pointer pushed back against its left edge, at the middle.
        // The injector reads the pointer again after a pause, so both are put there.
        b_->events.pointer = Point{5, 600};
        b_->state->injector().setCursor({5, 600});
        // Nothing is done on A from here: the moves go straight into B's injector, and A learns of
        // the return over the link.
        for (int i = 0; i < 4; ++i)
            b_->state->injector().handle(msg::MouseMove{-10, 0});
        QTRY_COMPARE_WITH_TIMEOUT(a_->state->controlMode(), Mode::separate, messageBound);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, messageBound);
        QVERIFY(!a_->events.warps.empty());
        const Point back = a_->events.warps.back();
        // 600 of 1200 is the middle, so 400 of A's 800; x 999 is the last column inside A's
        // display.
        QVERIFY2(back == (Point{999, 400}),
                 qPrintable(QStringLiteral("%1,%2").arg(back.x).arg(back.y)));
        QVERIFY(!a_->edgeWatch.watched.empty());
    }

    void guards_noCrossing_data() {
        QTest::addColumn<Point>("at");
        QTest::addColumn<bool>("button");
        QTest::addColumn<bool>("secure");
        // y 5 lies above the watched stretch, which starts at 24. The other two rows use the
        // middle of the edge, so the button or the secure input alone is what holds the pointer
        // back.
        QTest::newRow("corner") << Point{999, 5} << false << false;
        QTest::newRow("drag") << Point{999, 400} << true << false;
        QTest::newRow("secure input") << Point{999, 400} << false << true;
    }
    void guards_noCrossing() {
        QFETCH(Point, at);
        QFETCH(bool, button);
        QFETCH(bool, secure);
        connectBoth();
        turnOn(Side::right);
        a_->events.secureInput = secure;
        // Five times 20 px, well past the 40 that cross otherwise. The refusal is silent: no
        // notice either.
        for (int i = 0; i < 5; ++i)
            a_->edgeWatch.report({at, 20, 0, button});
        QCOMPARE(a_->state->controlMode(), Mode::separate);
        QVERIFY(!a_->state->notice());
    }

    void dragOnDrivenSide_noReturn() {
        connectBoth();
        turnOn(Side::right);
        a_->edgeWatch.report({{999, 400}, 40, 0, false});
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, messageBound);
        // The button stays down on B, so the 100 px of leftward push below count as a drag and not
        // as a way back to A.
        b_->state->injector().handle(msg::MouseButton{0, true, 1});
        for (int i = 0; i < 5; ++i)
            b_->state->injector().handle(msg::MouseMove{-20, 0});
        QTest::qWait(100);
        QCOMPARE(a_->state->controlMode(), Mode::peer);
    }

    void peerWithoutExtension_unavailable() {
        // Has to come before connectBoth, which starts B and with it what B announces.
        b_->withEdgeWatch = false;
        connectBoth();
        QTRY_COMPARE_WITH_TIMEOUT(a_->state->edgeSwitchingUnavailable(),
                                  AppState::edgeUnavailablePeer, messageBound);
        a_->state->setEdgeSwitching(true);
        QVERIFY(a_->edgeWatch.watched.empty());
        a_->edgeWatch.report({{999, 400}, 40, 0, false});
        QCOMPARE(a_->state->controlMode(), Mode::separate);
        // The side is still set here but nothing of it travels.
        a_->state->setEdgeSide(Side::left);
        QTest::qWait(100);
        QVERIFY(!b_->inbound.contains(QStringLiteral("edgeSide")));
        QCOMPARE(b_->state->edgeSwitchingUnavailable(), AppState::edgeUnavailableDesktop);
    }

    void settingsStored_readAtStart() {
        a_->settings.setValue(AppState::edgeSwitchingKey, true);
        a_->settings.setValue(AppState::edgeSideKey, QStringLiteral("above"));
        a_->start();
        QVERIFY(a_->state->edgeSwitching());
        QCOMPARE(a_->state->edgeSideName(), QStringLiteral("above"));
        // Not linked yet: nothing says it cannot work.
        QCOMPARE(a_->state->edgeSwitchingUnavailable(), QString());
        a_->state->setEdgeSide(QStringLiteral("behind"));
        QCOMPARE(a_->state->edgeSide(), Side::above);
    }

    // The state goes before the desktop services it was given: none of them may keep a hook
    // into it, and the edge is no longer held.
    void teardown_whileWatching_servicesLetGoAndPeerSeesItGone() {
        connectBoth();
        turnOn(Side::right);
        QVERIFY(!a_->edgeWatch.watched.empty());
        a_->state->startHotkeyRecording(HotkeyKind::separate);
        QVERIFY(a_->state->recordingHotkey());
        a_->state.reset();
        QVERIFY(a_->edgeWatch.watched.empty());
        QVERIFY(!a_->edgeWatch.onPush);
        QVERIFY(!a_->edgeWatch.onDisplaysChanged);
        QVERIFY(!a_->sessionLock.onLockRequested);
        QTRY_VERIFY_WITH_TIMEOUT(b_->state->linkState() != Link::connected, linkBound);
    }

  private:
    void connectBoth() {
        a_->start();
        b_->start();
        QTRY_COMPARE_WITH_TIMEOUT(a_->state->linkState(), Link::connected, linkBound);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->linkState(), Link::connected, linkBound);
        // With an edge watch on both sides the announcements are awaited in both directions.
        // Otherwise this condition holds at once and the short wait below stands in.
        QTRY_VERIFY_WITH_TIMEOUT(!a_->state->link().peerExtensions().empty() ||
                                     !a_->withEdgeWatch || !b_->withEdgeWatch,
                                 messageBound);
        if (a_->withEdgeWatch && b_->withEdgeWatch)
            QTRY_VERIFY_WITH_TIMEOUT(b_->state->link().peerSpeaks(edgeName), messageBound);
        else
            QTest::qWait(100); // the announcement, had there been one
        // Recording starts after the announcements, so inbound holds what the test itself causes.
        a_->recordInbound();
        b_->recordInbound();
    }
    // Returns once B has taken the opposite side, so a push reported next finds both ends agreed.
    void turnOn(Side side) {
        a_->state->setEdgeSide(side);
        a_->state->setEdgeSwitching(true);
        b_->state->setEdgeSwitching(true);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->edgeSide(), EdgeSwitch::opposite(side), messageBound);
    }

    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
};

QTEST_GUILESS_MAIN(TestAppStateEdge)
#include "tst_appstate_edge.moc"
