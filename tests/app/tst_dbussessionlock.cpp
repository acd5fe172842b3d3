#include "platform/desktop/dbussessionlock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace tw;

// Stand-ins for logind and a screen saver, served from a thread of their own so that the
// blocking calls of the lock check can be answered.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::atomic<bool> active{false};
  public Q_SLOTS:
    bool GetActive() { return active; }
};

// A screen saver that takes far too long to answer.
class StuckScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public Q_SLOTS:
    bool GetActive() {
        QThread::msleep(1500);
        return true;
    }
};

class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
  public:
    std::atomic<bool> locked{false};
    bool lockedHint() const { return locked; }
};

class FakeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    QString sessionPath;
  public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(sessionPath); }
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

  private:
    QDBusConnection service() { return QDBusConnection(QStringLiteral("tw-service")); }
    void serve(QObject* object, const QString& path, const QString& name);
    DBusSessionLock makeLock() {
        // The test's private session bus stands in for both buses.
        return DBusSessionLock(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), 2000);
    }

    QThread thread_;
    std::vector<std::unique_ptr<QObject>> objects_;
};

void TestDBusSessionLock::init() {
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tw-service"));
    QVERIFY(service().isConnected());
    thread_.start();
}

void TestDBusSessionLock::cleanup() {
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-service"));
    thread_.quit();
    thread_.wait();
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

void TestDBusSessionLock::serve(QObject* object, const QString& path, const QString& name) {
    object->moveToThread(&thread_);
    QVERIFY(service().registerObject(
        path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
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
    serve(saver.get(), QStringLiteral("/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));
    DBusSessionLock lock = makeLock();
    QVERIFY(lock.screenSaverActive());
}

void TestDBusSessionLock::isLocked_lockedHintOnAutoSession_true() {
    auto session = std::make_unique<FakeSession>();
    FakeSession* raw = session.get();
    serve(raw, QStringLiteral("/org/freedesktop/login1/session/auto"),
          QStringLiteral("org.freedesktop.login1"));
    objects_.push_back(std::move(session));

    DBusSessionLock lock = makeLock();
    QVERIFY(!lock.isLocked());
    raw->locked = true;
    QVERIFY(lock.isLocked());
    QVERIFY(lock.lockedHint());
    QVERIFY(!lock.screenSaverActive());
}

void TestDBusSessionLock::isLocked_noAutoAlias_asksForSessionOfProcess() {
    auto manager = std::make_unique<FakeManager>();
    manager->sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
    auto session = std::make_unique<FakeSession>();
    session->locked = true;
    serve(manager.get(), QStringLiteral("/org/freedesktop/login1"),
          QStringLiteral("org.freedesktop.login1"));
    serve(session.get(), QStringLiteral("/org/freedesktop/login1/session/c7"),
          QStringLiteral("org.freedesktop.login1"));
    objects_.push_back(std::move(manager));
    objects_.push_back(std::move(session));

    DBusSessionLock lock = makeLock();
    QVERIFY(lock.isLocked());
    QVERIFY(lock.isLocked());
}

void TestDBusSessionLock::isLocked_serviceDoesNotAnswer_notLockedWithinBound() {
    auto saver = std::make_unique<StuckScreenSaver>();
    serve(saver.get(), QStringLiteral("/org/freedesktop/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"));
    objects_.push_back(std::move(saver));
    DBusSessionLock lock(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(), 200);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!lock.isLocked());
    // Bounded by the call limit, far below the service's delay.
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestDBusSessionLock)
#include "tst_dbussessionlock.moc"
