/*
 * Exercises DBusSessionLock against fake lock services that the test itself puts on the session
 * bus. A case that needs a service hands its fakes to serve(), which moves them to a worker thread
 * and publishes them through a second bus connection; the lock then asks for them over the default
 * session connection, by blocking call, by callback or by signal. The fakes are owned by the
 * fixture and may be destroyed only after the threads that run their slots have stopped. Bus names
 * outlive a single case unless released, so cleanup() also waits until both are free.
 */
#include "platform/desktop/dbussessionlock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

using namespace tw;

// Stand-ins for logind and a screen saver, served from a thread of their own so that the
// blocking calls of the lock check can be answered.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    // Atomic because the test thread flips it while GetActive() reads it on a service thread.
    std::atomic<bool> active{false};
  public Q_SLOTS:
    bool GetActive() { return active; }
};

// A screen saver that takes far too long to answer.
class StuckScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    // Raised on the service's thread just before the slot returns, so the test thread can wait for
    // the end of the delay without a lock.
    std::atomic<int> replied{0};
  public Q_SLOTS:
    bool GetActive() {
        // Longer than the call bounds of 200 and 400 ms that the cases with this fake use, so the
        // caller gives up first. The sleep blocks the whole thread that serves the object.
        QThread::msleep(1500);
        ++replied;
        return true;
    }
};

// The hint is a property and not a slot, so clients read it through the bus's standard properties
// interface. That works only because serve() exports properties along with slots.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
  public:
    // Written by the test thread, read by lockedHint() on the service thread.
    std::atomic<bool> locked{false};
    bool lockedHint() const { return locked; }
};

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    // Not guarded, so it has to be set before serve() publishes the object. From then on both
    // threads may only read it.
    QString sessionPath;
  public Q_SLOTS:
    // The process id is ignored: whoever asks gets sessionPath, which therefore has to be a valid
    // object path by the time of the call.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
};

// Receives a signal sent behind the one under test, as proof that the earlier one has been
// delivered. It lives on the test thread, which also polls the count, so a plain int is enough.
class Marker : public QObject {
    Q_OBJECT
  public:
    int seen = 0;
  public Q_SLOTS:
    void mark() { ++seen; }
};

class TestDBusSessionLock : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();
    void isLocked_noServices_falseWithoutWaiting();
    void isLocked_screenSaver_followsGetActive_data();
    void isLocked_screenSaver_followsGetActive();
    void isLocked_screenSaverOnShortPath_followsGetActive();
    void isLocked_lockedHintOnAutoSession_true();
    void isLocked_noAutoAlias_asksForSessionOfProcess();
    void isLocked_serviceDoesNotAnswer_notLockedWithinBound();
    void queryLocked_services_answersOnceFromEventLoop_data();
    void queryLocked_services_answersOnceFromEventLoop();
    void queryLocked_lockGoneBeforeReply_neverAnswers();
    void onLockRequested_signals_calledForLockRequestsOnly_data();
    void onLockRequested_signals_calledForLockRequestsOnly();

  private:
    // Looks up the connection that init() opened under this name. Each call gives another handle
    // to the same connection, until cleanup() disconnects it.
    QDBusConnection service() { return QDBusConnection(QStringLiteral("tw-service")); }
    // The slow thread serves stuck services, so that they hold up no other service.
    void serve(QObject* object, const QString& path, const QString& name, bool slow = false);
    // The last argument bounds a call, in milliseconds. It suits fakes that answer promptly; the
    // cases with a stuck service build their own lock with a smaller bound. Returning the
    // temporary directly builds the lock in the caller's variable, so the class need not be
    // movable.
    DBusSessionLock makeLock() {
        // The test's private session bus stands in for both buses.
        return DBusSessionLock(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), 2000);
    }

    // Runs the slots of the fakes in its event loop. isLocked() blocks the test thread, so a fake
    // living there could not answer it.
    QThread thread_;
    QThread slowThread_;
    // Keeps the served fakes alive beyond the end of the test function, until cleanup() has
    // stopped both threads.
    std::vector<std::unique_ptr<QObject>> objects_;
};

// Runs before each case and each data row. The services get a connection of their own, so that the
// lock and its fakes sit at opposite ends of the bus and one disconnect takes back what was
// registered.
void TestDBusSessionLock::init() {
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tw-service"));
    QVERIFY(service().isConnected());
    thread_.start();
    slowThread_.start();
}

// The order matters. Disconnecting first lets no further call in, and both threads are told to
// quit before either is waited for, so they wind down side by side. wait() returns only once a
// running slot is done, which can take the stuck service's 1500 ms; destroying the fakes earlier
// would pull an object from under its own slot.
void TestDBusSessionLock::cleanup() {
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-service"));
    thread_.quit();
    slowThread_.quit();
    thread_.wait();
    slowThread_.wait();
    objects_.clear();
    // The names must be gone before the next case asks.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver"))
                .value() &&
            !QDBusConnection::sessionBus()
                 .interface()
                 ->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))
                 .value(),
        5000);
}

// The object must have no parent and must still live on the calling thread, or it cannot be moved.
// A QVERIFY that fails in here records the failure but returns from serve() only, so the caller
// carries on.
void TestDBusSessionLock::serve(QObject* object, const QString& path, const QString& name,
                                bool slow) {
    object->moveToThread(slow ? &slowThread_ : &thread_);
    // Exported before the name is first claimed, so a client that sees the name also finds the
    // object.
    QVERIFY(service().registerObject(
        path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    // Several objects can share a name: the manager and the session both sit under
    // org.freedesktop.login1. The first call claims it, later ones just add a path.
    if (!service().interface()->isServiceRegistered(name).value())
        QVERIFY(service().registerService(name));
}

void TestDBusSessionLock::isLocked_noServices_falseWithoutWaiting() {
    DBusSessionLock lock = makeLock();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!lock.isLocked());
    // A missing service is answered by the bus at once, well inside the call bound.
    QVERIFY(timer.elapsed() < 1500);
}

void TestDBusSessionLock::isLocked_screenSaver_followsGetActive_data() {
    QTest::addColumn<bool>("active");
    QTest::newRow("active") << true;
    QTest::newRow("inactive") << false;
}

// The fake is changed through raw after ownership has gone to objects_. In the row "active" the
// answers must be true and then false, so a result remembered from the first call would fail the
// second comparison.
void TestDBusSessionLock::isLocked_screenSaver_followsGetActive() {
    QFETCH(bool, active);
    auto saver = std::make_unique<FakeScreenSaver>();
    saver->active = active;
    FakeScreenSaver* raw = saver.get();
    serve(raw, QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));

    DBusSessionLock lock = makeLock();
    QCOMPARE(lock.isLocked(), active);
    // Asked again on every call.
    raw->active = !active;
    QCOMPARE(lock.isLocked(), !active);
}

void TestDBusSessionLock::isLocked_screenSaverOnShortPath_followsGetActive() {
    auto saver = std::make_unique<FakeScreenSaver>();
    saver->active = true;
    // The name is taken but nothing is exported at the long path, so a true answer can only have
    // come from /ScreenSaver.
    serve(saver.get(), QStringLiteral("/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));
    DBusSessionLock lock = makeLock();
    QVERIFY(lock.screenSaverActive());
}

void TestDBusSessionLock::isLocked_lockedHintOnAutoSession_true() {
    auto session = std::make_unique<FakeSession>();
    FakeSession* raw = session.get();
    // No manager is served, so the session can be found only through the auto path, not by a
    // lookup of the process.
    serve(raw, QStringLiteral("/org/freedesktop/login1/session/auto"),
          QStringLiteral("org.freedesktop.login1"));
    objects_.push_back(std::move(session));

    DBusSessionLock lock = makeLock();
    QVERIFY(!lock.isLocked());
    raw->locked = true;
    QVERIFY(lock.isLocked());
    // Asking the two sources apart shows that the hint alone made isLocked() true; the absent
    // screen saver counts as inactive.
    QVERIFY(lock.lockedHint());
    QVERIFY(!lock.screenSaverActive());
}

void TestDBusSessionLock::isLocked_noAutoAlias_asksForSessionOfProcess() {
    auto manager = std::make_unique<FakeManager>();
    manager->sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
    auto session = std::make_unique<FakeSession>();
    session->locked = true;
    // Nothing is exported at the auto path here. The lock has to ask the manager, be told the path
    // ending in c7 and read the hint there.
    serve(manager.get(), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1"));
    serve(session.get(), QStringLiteral("/org/freedesktop/login1/session/c7"),
          QStringLiteral("org.freedesktop.login1"));
    objects_.push_back(std::move(manager));
    objects_.push_back(std::move(session));

    DBusSessionLock lock = makeLock();
    QVERIFY(lock.isLocked());
    // The second call must agree with the first, whether or not the lock looks the session up
    // again.
    QVERIFY(lock.isLocked());
}

void TestDBusSessionLock::isLocked_serviceDoesNotAnswer_notLockedWithinBound() {
    auto saver = std::make_unique<StuckScreenSaver>();
    serve(saver.get(), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));
    // makeLock() will not do here: its 2000 ms bound is longer than the 1500 ms delay, so the
    // service's true would arrive in time. With 200 ms the call fails first and counts as not
    // locked.
    DBusSessionLock lock(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), 200);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!lock.isLocked());
    // Bounded by the call limit, far below the service's delay.
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
}

// Chooses the screen saver of a row. The stuck one would say true in the end, but too late to
// count.
enum class Saver { none, active, inactive, stuck };
// Chooses the login session of a row. The two auto values export it at the auto path;
// ofProcessLocked makes it reachable only through the manager's answer.
enum class Session { none, autoUnlocked, autoLocked, ofProcessLocked };

// The expected answer is true as soon as one of the two sources reports a lock. A source that is
// absent or stays silent counts as not locked, hence false for a stuck screen saver on its own.
void TestDBusSessionLock::queryLocked_services_answersOnceFromEventLoop_data() {
    QTest::addColumn<Saver>("saver");
    QTest::addColumn<Session>("session");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no services") << Saver::none << Session::none << false;
    QTest::newRow("screen saver active") << Saver::active << Session::none << true;
    QTest::newRow("neither locked") << Saver::inactive << Session::autoUnlocked << false;
    QTest::newRow("locked hint") << Saver::inactive << Session::autoLocked << true;
    QTest::newRow("locked hint of the process's session")
        << Saver::none << Session::ofProcessLocked << true;
    QTest::newRow("screen saver never answers") << Saver::stuck << Session::none << false;
    QTest::newRow("locked hint, screen saver never answers")
        << Saver::stuck << Session::autoLocked << true;
}

void TestDBusSessionLock::queryLocked_services_answersOnceFromEventLoop() {
    QFETCH(Saver, saver);
    QFETCH(Session, session);
    QFETCH(bool, expected);

    // Stays null unless the row uses the stuck service, and so also decides whether the timing
    // checks at the end run.
    StuckScreenSaver* stuck = nullptr;
    const QString saverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    const QString saverName = QStringLiteral("org.freedesktop.ScreenSaver");
    switch (saver) {
    case Saver::none:
        break;
    case Saver::active:
    case Saver::inactive: {
        auto fake = std::make_unique<FakeScreenSaver>();
        fake->active = saver == Saver::active;
        serve(fake.get(), saverPath, saverName);
        objects_.push_back(std::move(fake));
        break;
    }
    case Saver::stuck: {
        auto slow = std::make_unique<StuckScreenSaver>();
        stuck = slow.get();
        // On the slow thread, because the row with a locked hint demands an answer in under 400
        // ms. Sharing a thread with the session, the 1500 ms sleep could hold the hint back past
        // that.
        serve(slow.get(), saverPath, saverName, true);
        objects_.push_back(std::move(slow));
        break;
    }
    }
    const QString loginName = QStringLiteral("org.freedesktop.login1");
    switch (session) {
    case Session::none:
        break;
    case Session::autoUnlocked:
    case Session::autoLocked: {
        auto fake = std::make_unique<FakeSession>();
        fake->locked = session == Session::autoLocked;
        serve(fake.get(), QStringLiteral("/org/freedesktop/login1/session/auto"), loginName);
        objects_.push_back(std::move(fake));
        break;
    }
    case Session::ofProcessLocked: {
        auto manager = std::make_unique<FakeManager>();
        manager->sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
        auto fake = std::make_unique<FakeSession>();
        fake->locked = true;
        serve(manager.get(), QStringLiteral("/org/freedesktop/login1"), loginName);
        serve(fake.get(), manager->sessionPath, loginName);
        objects_.push_back(std::move(manager));
        objects_.push_back(std::move(fake));
        break;
    }
    }

    // Far below the stuck service's delay.
    constexpr int bound = 400;
    DBusSessionLock lock(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), bound);
    // A list and not a flag, so that a second answer would show up in its size.
    std::vector<bool> answers;
    QElapsedTimer timer;
    timer.start();
    // Taken inside the callback, since the polling wait below may notice the answer some time
    // after it came. It is -1 until then.
    qint64 answeredAfter = -1;
    lock.queryLocked([&](bool locked) {
        answers.push_back(locked);
        answeredAfter = timer.elapsed();
    });
    // Never inside the call, whatever the services do.
    QVERIFY(answers.empty());
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), std::size_t{1}, 5000);
    QCOMPARE(answers.front(), expected);
    if (stuck) {
        // A lock seen elsewhere does not wait for the silent service; a silent one costs the
        // bound, not its delay.
        QVERIFY2(answeredAfter < (expected ? bound : 1200),
                 qPrintable(QString::number(answeredAfter)));
        // Its late failure after the answer must not answer again.
        QTRY_COMPARE_WITH_TIMEOUT(stuck->replied.load(), 1, 5000);
        // Handles what is already queued, so that a second answer waiting there would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), std::size_t{1});
    }
}

void TestDBusSessionLock::queryLocked_lockGoneBeforeReply_neverAnswers() {
    auto saver = std::make_unique<FakeScreenSaver>();
    saver->active = true;
    serve(saver.get(), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));

    int goneAnswers = 0;
    auto gone = std::make_unique<DBusSessionLock>(QDBusConnection::sessionBus(),
                                                  QDBusConnection::sessionBus(), 2000);
    gone->queryLocked([&](bool) { ++goneAnswers; });
    // The question is still open at this point: queryLocked() does not answer inside the call, and
    // no event loop has run since.
    gone.reset();
    // A later question on the same connection is answered after the first one's reply.
    DBusSessionLock later = makeLock();
    // Empty means not answered yet, which a plain bool could not tell from "not locked".
    std::optional<bool> answer;
    later.queryLocked([&](bool locked) { answer = locked; });
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
    QVERIFY(*answer);
    QCoreApplication::processEvents();
    QCOMPARE(goneAnswers, 0);
}

// Each signal that asks for a lock, from this process's session or the screen saver, calls
// back at once; the same signals saying "unlocked", or from another session, do not.
void TestDBusSessionLock::onLockRequested_signals_calledForLockRequestsOnly_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("requested");
    // The path that the fake manager hands out in the test below; the one ending in c9 stands for
    // a session that is not this process's.
    const QString own = QStringLiteral("/org/freedesktop/login1/session/c7");
    const QString other = QStringLiteral("/org/freedesktop/login1/session/c9");
    const QString session = QStringLiteral("org.freedesktop.login1.Session");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
    // Builds the arguments of PropertiesChanged in their fixed order: the interface, the changed
    // properties with their values, and the names of invalidated ones, of which there are none.
    auto hint = [&](bool locked) {
        return QVariantList{session, QVariantMap{{QStringLiteral("LockedHint"), locked}},
                            QStringList()};
    };
    QTest::newRow("Lock") << own << session << QStringLiteral("Lock") << QVariantList() << true;
    QTest::newRow("Lock of another session")
        << other << session << QStringLiteral("Lock") << QVariantList() << false;
    QTest::newRow("LockedHint set")
        << own << properties << QStringLiteral("PropertiesChanged") << hint(true) << true;
    QTest::newRow("LockedHint cleared")
        << own << properties << QStringLiteral("PropertiesChanged") << hint(false) << false;
    QTest::newRow("screen saver active")
        << QStringLiteral("/org/freedesktop/ScreenSaver") << saver
        << QStringLiteral("ActiveChanged") << QVariantList{true} << true;
    QTest::newRow("screen saver inactive")
        << QStringLiteral("/ScreenSaver") << saver << QStringLiteral("ActiveChanged")
        << QVariantList{false} << false;
}

void TestDBusSessionLock::onLockRequested_signals_calledForLockRequestsOnly() {
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, name);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, requested);
    auto manager = std::make_unique<FakeManager>();
    manager->sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
    serve(manager.get(), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1"));
    objects_.push_back(std::move(manager));
    // Claimed without exporting an object, since only signals are sent here. The connection now
    // owns both names, so what it sends comes from the owner of either.
    QVERIFY(service().registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    DBusSessionLock lock = makeLock();
    int calls = 0;
    lock.setOnLockRequested([&] { ++calls; });
    // The bus keeps no signals for later subscribers, so nothing may be sent before the lock names
    // the session it watches.
    QTRY_COMPARE_WITH_TIMEOUT(lock.watchedSession(),
                              QStringLiteral("/org/freedesktop/login1/session/c7"), 5000);
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    Marker marker;
    // Subscribed before anything is sent, and on the connection that the lock uses too; the order
    // of arrival is only meaningful there.
    QVERIFY(QDBusConnection::sessionBus().connect({}, QStringLiteral("/mark"),
                                                  QStringLiteral("org.twinhollow.Test"),
                                                  QStringLiteral("Mark"), &marker, SLOT(mark())));
    QVERIFY(service().send(signal));
    // A signal sent after it on the same connection arrives after it: then it has been handled.
    QVERIFY(service().send(QDBusMessage::createSignal(
        QStringLiteral("/mark"), QStringLiteral("org.twinhollow.Test"), QStringLiteral("Mark"))));
    QTRY_COMPARE_WITH_TIMEOUT(marker.seen, 1, 5000);
    // Compared only after the marker has come. Otherwise a count of 0 could just mean that the
    // signal was still on its way.
    QCOMPARE(calls, requested ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestDBusSessionLock)
#include "tst_dbussessionlock.moc"
