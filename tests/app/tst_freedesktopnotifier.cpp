// The notifier against a notification server of the test's own on a private session bus.

#include "platform/desktop/freedesktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

using namespace tw;

namespace {

// One received Notify() call without its actions. Notify() fills it by position, so the order of
// the fields must match the braced list there.
struct Call {
    QString app;
    quint32 replaces;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    qint32 timeout;
};

// The one method of the notification service that the program calls.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // Needs no lock: the server lives on the test thread, and calls arrive only while the test
    // runs the event loop.
    QList<Call> calls;

  public Q_SLOTS:
    // Qt derives the D-Bus signature from these parameter types, so changing one would stop the
    // notifier's call from matching. The return value is the notification's id: a replaced one
    // keeps its id, a new one gets the next.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(actions);
        calls.append({app, replaces, icon, summary, body, hints, timeout});
        return replaces != 0 ? replaces : ++lastId_;
    }

  private:
    // The first new notification gets 41, which cannot be mistaken for the 0 that means "replace
    // nothing".
    uint lastId_ = 40;
};

} // namespace

class TestFreedesktopNotifier : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void show_sameTopicReplaces_otherTopicNew();
    void show_noServer_returnsAtOnce();
};

void TestFreedesktopNotifier::show_sameTopicReplaces_otherTopicNew() {
    // A connection of its own for the server, but on the same thread as the notifier. A show()
    // that blocked for the reply would keep Notify() from running at all.
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    QVERIFY(serverBus.isConnected());
    NotificationServer server;
    QVERIFY(serverBus.registerObject(FreedesktopNotifier::path, &server,
                                     QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus.registerService(FreedesktopNotifier::service));

    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), QStringLiteral("Twinhollow"),
                                 QStringLiteral("org.twinhollow.Twinhollow"));
    QSignalSpy answered(&notifier, &FreedesktopNotifier::answered);
    notifier.show(Notifier::Topic::link, QStringLiteral("Connection to Laptop lost"),
                  QStringLiteral("Trying to reconnect."));
    // The reply carries id 41, which the next link notification has to name, so it must be in
    // before the second show().
    QVERIFY(answered.wait(5000));
    QCOMPARE(answered.at(0).at(0).toBool(), true);
    QCOMPARE(server.calls.size(), 1);
    const Call first = server.calls[0];
    QCOMPARE(first.app, QStringLiteral("Twinhollow"));
    QCOMPARE(first.replaces, 0u);
    QCOMPARE(first.summary, QStringLiteral("Connection to Laptop lost"));
    QCOMPARE(first.body, QStringLiteral("Trying to reconnect."));
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.twinhollow.Twinhollow"));
    QCOMPARE(first.timeout, -1);

    notifier.show(Notifier::Topic::link, QStringLiteral("Connected to Laptop again"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), 2, 5000);
    // No pairing notification has been shown yet, so 0 is sent and the server gives out 42. The
    // link's second one was sent with 41 and kept it, without using up a new id.
    notifier.show(Notifier::Topic::pairing, QStringLiteral("Pairing failed"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), 3, 5000);
    QCOMPARE(server.calls[1].replaces, 41u); // the link's notification replaced
    QCOMPARE(server.calls[2].replaces, 0u);  // the pairing's is a new one

    // Frees the name for the other case, which requires that nobody owns it.
    serverBus.unregisterService(FreedesktopNotifier::service);
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

void TestFreedesktopNotifier::show_noServer_returnsAtOnce() {
    // A precondition: with a notification server on this bus the call would succeed, and answered
    // would not carry false.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
        FreedesktopNotifier::service));
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), QStringLiteral("Twinhollow"),
                                 QStringLiteral("org.twinhollow.Twinhollow"));
    QSignalSpy answered(&notifier, &FreedesktopNotifier::answered);
    notifier.show(Notifier::Topic::pairing, QStringLiteral("Paired with Laptop"), QString());
    // Sent, not waited for: show() returned before the bus said that nobody serves the name.
    QCOMPARE(answered.size(), 0);
    // The bus reports the missing service as an error reply, which reaches the notifier only once
    // the event loop runs.
    QVERIFY(answered.wait(5000));
    QCOMPARE(answered.at(0).at(0).toBool(), false);
}

QTEST_GUILESS_MAIN(TestFreedesktopNotifier)
#include "tst_freedesktopnotifier.moc"
