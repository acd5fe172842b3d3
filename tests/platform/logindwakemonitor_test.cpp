// LogindWakeMonitor on a private bus standing in for the system bus, with a stand-in for logind.
#include "platform/session/logindwakemonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

namespace {

// The flag is true before the machine sleeps and false after it wakes. The message carries no
// sender: the bus fills that in from the connection that sends it.
QDBusMessage prepareForSleep(bool sleeping) {
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"));
    m << sleeping;
    return m;
}

// Returns once the bus has routed everything this connection sent before.
void flush(QDBusConnection& c) {
    // Works by a blocking question to the bus itself. Messages of one connection are handled in
    // order, so the answer comes after the signals sent earlier have been passed on.
    c.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
}

} // namespace

class LogindWakeMonitorTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void prepareForSleep_fromLogind_onlyWakeCallsHandler() {
        QDBusConnection logind =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind"));
        QVERIFY(logind.isConnected());
        // The name is taken before anything is sent, so the signals count as coming from its
        // owner.
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        tw::LogindWakeMonitor monitor(QDBusConnection::sessionBus());
        QVERIFY(monitor.isSubscribed());
        int wakes = 0;
        monitor.setHandler([&wakes] { ++wakes; });

        QVERIFY(logind.send(prepareForSleep(true))); // going to sleep: not a wake
        QVERIFY(logind.send(prepareForSleep(false)));
        // The signal reaches the monitor through the event loop, which the waiting comparison
        // keeps running.
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, 5000);
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 2, 5000);

        // Frees both the service name and the connection name, so that the next test can use them
        // again.
        logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    }

    void prepareForSleep_fromAnotherSender_ignored() {
        QDBusConnection logind =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind"));
        // This connection sends the same signal but does not own logind's name, so the sender is
        // the one thing that differs.
        QDBusConnection impostor =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        tw::LogindWakeMonitor monitor(QDBusConnection::sessionBus());
        int wakes = 0;
        monitor.setHandler([&wakes] { ++wakes; });

        QVERIFY(impostor.send(prepareForSleep(false)));
        // The bus gives no order between two connections. Without the flush logind's signal might
        // be routed first, and the count of one would prove nothing about the impostor's.
        flush(impostor);
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE_WITH_TIMEOUT(wakes, 1, 5000);
        // The impostor's signal was delivered before logind's, so a count of one means it was
        // dropped.
        QTest::qWait(50);
        // Checked again because the waiting comparison stops the moment it reads 1; a second wake
        // arriving after that would show up only here.
        QCOMPARE(wakes, 1);

        logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

    void construct_noBus_notSubscribedAndHarmless() {
        // The socket path does not exist, so this gives a connection object that is not connected,
        // and the monitor has to cope with it.
        QDBusConnection none = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/tw-bus"), QStringLiteral("none"));
        QVERIFY(!none.isConnected());
        tw::LogindWakeMonitor monitor(none);
        QVERIFY(!monitor.isSubscribed());
        // Setting a handler must work without a subscription; the handler fails the test if it is
        // ever called.
        monitor.setHandler([] { QFAIL("no bus, no wake"); });
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(LogindWakeMonitorTest)
#include "logindwakemonitor_test.moc"
