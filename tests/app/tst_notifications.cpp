// Desktop notifications from the application state: two machines pairing and linking over real
// TLS on 127.0.0.1, each with its own in-memory notifier.

#include "app/notifications.h"
#include "appfixture.h"
#include "fakenotifier.h"

#include <QTest>

using namespace tw;
using namespace tw::test;

using Link = AppState::LinkState;

namespace {

// Upper limit of the polling waits, in milliseconds. A wait ends as soon as its condition holds,
// so only a failing run takes this long.
constexpr int bound = 10000;

Notifications::Intervals quick() {
    return {/*lostAfter=*/0.6, /*settleAfter=*/0.3};
}

// Finds the host's entry by its identity among those the joiner has discovered, and returns a
// copy. It is empty until discovery has delivered the entry, so callers poll it before they
// dereference it. The joiner must have been started.
std::optional<PairingJoiner::Host> listed(Machine& joiner, Machine& host) {
    for (const PairingJoiner::Host& h : joiner.state->pairingHosts())
        if (h.id == host.identity.id)
            return h;
    return std::nullopt;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();
    void pairing_bothSides_pairedWithLoginSwitchOn_data();
    void pairing_bothSides_pairedWithLoginSwitchOn();
    void pairing_wrongCode_failureWithReason();
    void pairing_switchedOff_nothingShown();
    void link_upThenDown_lostOnceThenBackOnce();
    void link_dropsAndReturnsQuickly_nothingShown();
    void link_neverStaysUp_nothingShown();
    void start_storedPeerReadLate_noPairedNotice();

  private:
    Machine& a() { return *a_; }
    Machine& b() { return *b_; }
    void startWithNotifications(Machine& machine, FakeNotifier& notifier);
    void startLinked();
    void restartB();

    // Both machines are built on this one object, which is how they find each other. It is created
    // before them and destroyed after them.
    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
    FakeNotifier notesA_;
    FakeNotifier notesB_;
    // Each watches the state of its machine, so it has to go before that machine does.
    std::unique_ptr<Notifications> watchA_;
    std::unique_ptr<Notifications> watchB_;
};

// The machines are created but not started, which leaves a case room to set the login item,
// settings or stored peers first. The notifiers last for the whole run and are emptied by hand.
void TestNotifications::init() {
    discovery_ = std::make_unique<FakeDiscovery>();
    a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"), *discovery_);
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
    notesA_.shown.clear();
    notesB_.shown.clear();
}

// Tears down in reverse order of dependence: watchers, machines, discovery. Cases that have
// already dropped B lose nothing, as resetting an empty pointer does nothing.
void TestNotifications::cleanup() {
    watchA_.reset();
    watchB_.reset();
    a_.reset();
    b_.reset();
    discovery_.reset();
}

// The machine is started first because the watcher needs its state. The address decides which slot
// keeps the watcher: A's for machine A, B's otherwise.
void TestNotifications::startWithNotifications(Machine& machine, FakeNotifier& notifier) {
    AppState& state = machine.start();
    auto watch = std::make_unique<Notifications>(state, notifier, machine.settings, quick());
    (&machine == a_.get() ? watchA_ : watchB_) = std::move(watch);
}

// Stores each machine as the other's peer before the start, so they link without going through
// pairing and no paired notice gets in the way.
void TestNotifications::startLinked() {
    a().storePeer({b().identity.id, b().identity.name, sessionKey()});
    b().storePeer({a().identity.id, a().identity.name, sessionKey()});
    startWithNotifications(a(), notesA_);
    startWithNotifications(b(), notesB_);
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
}

// The other machine goes away and comes back with what it had stored.
void TestNotifications::restartB() {
    // The watcher goes before its machine. The assignment then builds the new machine before it
    // destroys the old one, but the new one is started only afterwards. It gets no watcher, so
    // notesB_ records nothing from the second run.
    watchB_.reset();
    b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"), *discovery_);
    b().storePeer({a().identity.id, a().identity.name, sessionKey()});
    b().start();
}

void TestNotifications::pairing_bothSides_pairedWithLoginSwitchOn_data() {
    QTest::addColumn<bool>("loginAlreadyOn");
    QTest::newRow("login off before") << false;
    QTest::newRow("login already on") << true;
}

void TestNotifications::pairing_bothSides_pairedWithLoginSwitchOn() {
    QFETCH(bool, loginAlreadyOn);
    // Set before the start, so that the state meets the login item as the row wants it.
    a().loginItem.registered = loginAlreadyOn;
    b().loginItem.registered = loginAlreadyOn;
    startWithNotifications(a(), notesA_);
    startWithNotifications(b(), notesB_);
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    a().state->join(*listed(a(), b()), *b().state->pairingCode());
    QTRY_COMPARE_WITH_TIMEOUT(notesA_.shown.size(), 1, bound);
    QTRY_COMPARE_WITH_TIMEOUT(notesB_.shown.size(), 1, bound);
    // The body mentions the login switch only if pairing turned it on; if it was on already, there
    // is nothing to tell and the body is empty.
    const QString body = loginAlreadyOn ? QString() : Notifications::textLoginOn;
    QCOMPARE(notesA_.shown[0].summary, QStringLiteral("Paired with Laptop"));
    QCOMPARE(notesA_.shown[0].body, body);
    QCOMPARE(notesB_.shown[0].summary, QStringLiteral("Paired with Studio"));
    QCOMPARE(notesB_.shown[0].body, body);
    QCOMPARE(notesA_.shown[0].topic, Notifier::Topic::pairing);
}

void TestNotifications::pairing_wrongCode_failureWithReason() {
    startWithNotifications(a(), notesA_);
    startWithNotifications(b(), notesB_);
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    // Guaranteed to differ from the real code: if that happens to be AAAAAA, BBBBBB is sent,
    // otherwise AAAAAA.
    const QString wrong = *b().state->pairingCode() == QStringLiteral("AAAAAA")
                              ? QStringLiteral("BBBBBB")
                              : QStringLiteral("AAAAAA");
    a().state->join(*listed(a(), b()), wrong);
    QTRY_COMPARE_WITH_TIMEOUT(notesA_.shown.size(), 1, bound);
    QCOMPARE(notesA_.shown[0].summary, Notifications::textPairingFailed);
    QCOMPARE(notesA_.shown[0].body, AppState::errorRejected);
}

void TestNotifications::pairing_switchedOff_nothingShown() {
    startWithNotifications(a(), notesA_);
    a().state->setNotifications(false); // the panel's switch
    QCOMPARE(a().settings.value(Notifications::settingsKey).toBool(), false);
    startWithNotifications(b(), notesB_);
    b().state->showPairingCode();
    QTRY_VERIFY_WITH_TIMEOUT(listed(a(), b()), bound);
    a().state->join(*listed(a(), b()), *b().state->pairingCode());
    // B still notifies, so by then A has had every chance to.
    QTRY_COMPARE_WITH_TIMEOUT(notesB_.shown.size(), 1, bound);
    QVERIFY(a().state->isPaired());
    QCOMPARE(notesA_.summaries(), QStringList());
}

void TestNotifications::link_upThenDown_lostOnceThenBackOnce() {
    startLinked();
    // 0.3 s plus 100 ms, so 400 ms: the link has settled. Without this wait the loss would go
    // unreported, as link_neverStaysUp_nothingShown checks.
    QTest::qWait(static_cast<int>(quick().settleAfter * 1000) + 100); // up for a while
    watchB_.reset();
    b_.reset();
    QTRY_COMPARE_WITH_TIMEOUT(notesA_.shown.size(), 1, bound);
    QCOMPARE(notesA_.shown[0].summary, QStringLiteral("Connection to Laptop lost"));
    QCOMPARE(notesA_.shown[0].topic, Notifier::Topic::link);
    restartB();
    QTRY_COMPARE_WITH_TIMEOUT(a().state->linkState(), Link::connected, bound);
    QTRY_COMPARE_WITH_TIMEOUT(notesA_.shown.size(), 2, bound);
    QCOMPARE(notesA_.shown[1].summary, QStringLiteral("Connected to Laptop again"));
    QCOMPARE(notesB_.summaries(), QStringList()); // the first link of a start is no news
}

void TestNotifications::link_dropsAndReturnsQuickly_nothingShown() {
    startLinked();
    QTest::qWait(static_cast<int>(quick().settleAfter * 1000) + 100);
    // Remembers a loss that may be over before the polling wait looks at the state.
    bool wentDown = false;
    connect(a().state.get(), &AppState::linkStateChanged, this,
            [&] { wentDown = wentDown || a().state->linkState() != Link::connected; });
    restartB(); // gone and back at once: the link returns well within the loss bound
    // Both halves are needed. The link still reads as connected until A notices the loss, so the
    // state alone could pass before anything had happened.
    QTRY_VERIFY_WITH_TIMEOUT(wentDown && a().state->linkState() == Link::connected, bound);
    QCOMPARE(notesA_.summaries(), QStringList());
}

// A loss is news only after a settled link, so B leaves without the settling wait used elsewhere.
// The last wait is (0.6 + 0.3) s plus 300 ms, 1200 ms in all.
void TestNotifications::link_neverStaysUp_nothingShown() {
    startLinked();
    watchB_.reset();
    b_.reset(); // down before it ever settled
    QTRY_VERIFY_WITH_TIMEOUT(a().state->linkState() != Link::connected, bound);
    // Past both bounds: a loss would have been reported by now.
    QTest::qWait(static_cast<int>((quick().lostAfter + quick().settleAfter) * 1000) + 300);
    QCOMPARE(notesA_.summaries(), QStringList());
}

void TestNotifications::start_storedPeerReadLate_noPairedNotice() {
    a().storePeer({b().identity.id, b().identity.name, sessionKey()});
    // Locked before the start, so the stored peer cannot be read and the state begins without one.
    // Unlocking then makes a peer appear, much as a finished pairing would, but it must not be
    // announced as one.
    a().keychain.lock();
    startWithNotifications(a(), notesA_);
    QVERIFY(!a().state->peer());
    a().keychain.unlock();
    // Checked without running the event loop: the peer is there as soon as unlock() returns.
    QVERIFY(a().state->peer());
    QTest::qWait(50); // the paired notice would be shown from the loop
    QCOMPARE(notesA_.shown.size(), 0);
}

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
