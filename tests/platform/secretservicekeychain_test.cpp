#include "platform/secrets/appid.h"
#include "platform/secrets/secretservicekeychain.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Owns the Secret Service name and never answers: a service that hangs.
class SilentObject final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// Which Secret Service the wrapper gave this run: "keyring", "none" (a session bus without the
// service) or "nobus".
QByteArray environment() {
    return qgetenv("TW_SECRET_SERVICE");
}

#define REQUIRE_ENVIRONMENT(...)                                                                   \
    do {                                                                                           \
        const QList<QByteArray> wanted{__VA_ARGS__};                                               \
        if (!wanted.contains(environment()))                                                       \
            QSKIP("needs another Secret Service environment (TW_SECRET_SERVICE)");                 \
    } while (false)

} // namespace

class SecretServiceKeychainTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void setGetRemove_unlockedKeyring_roundTrips_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("json") << QStringLiteral(R"({"id":"A1B2","name":"Desk","key":"AAAA+/=="})");
        QTest::newRow("non-ascii") << QStringLiteral("Büro-Rechner ✓ «ключ»");
    }

    void setGetRemove_unlockedKeyring_roundTrips() {
        REQUIRE_ENVIRONMENT("keyring");
        QFETCH(QString, value);
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
        const QString account =
            QStringLiteral("roundtrip-") + QString::fromLatin1(QTest::currentDataTag());

        QString error;
        QVERIFY2(keychain.set(value, account, &error), qPrintable(error));
        QCOMPARE(keychain.get(account), std::optional<QString>(value));

        // A second set replaces the item instead of adding one beside it.
        QVERIFY2(keychain.set(value + QStringLiteral("-2"), account, &error), qPrintable(error));
        QCOMPARE(keychain.get(account), std::optional<QString>(value + QStringLiteral("-2")));

        keychain.remove(account);
        QCOMPARE(keychain.get(account), std::nullopt);
        keychain.remove(account); // nothing stored: no effect, no failure
        QCOMPARE(keychain.get(account), std::nullopt);
    }

    void get_otherAccountOrService_none() {
        REQUIRE_ENVIRONMENT("keyring");
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
        tw::SecretServiceKeychain other(QStringLiteral("org.example.Other"));
        QString error;
        QVERIFY2(keychain.set(QStringLiteral("mine"), QStringLiteral("paired-peer"), &error),
                 qPrintable(error));
        QVERIFY2(keychain.set(QStringLiteral("second"), QStringLiteral("second-account"), &error),
                 qPrintable(error));

        QCOMPARE(other.get(QStringLiteral("paired-peer")), std::nullopt);
        QCOMPARE(keychain.get(QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        other.remove(QStringLiteral("paired-peer"));
        QCOMPARE(keychain.get(QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        keychain.remove(QStringLiteral("second-account"));
        QCOMPARE(keychain.get(QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        keychain.remove(QStringLiteral("paired-peer"));
    }

    // Run with no Secret Service on the bus, and with no session bus at all.
    void set_noSecretService_failsQuicklyWithReason() {
        REQUIRE_ENVIRONMENT("none", "nobus");
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId), 20s);
        QElapsedTimer timer;
        timer.start();
        QString error;
        QVERIFY(!keychain.set(QStringLiteral("value"), QStringLiteral("paired-peer"), &error));
        const qint64 ms = timer.elapsed();
        qInfo("set failed after %lld ms: %s", ms, qPrintable(error));
        QVERIFY(!error.isEmpty());
        QVERIFY2(ms < 5000, "set did not fail promptly");
        QCOMPARE(keychain.get(QStringLiteral("paired-peer")), std::nullopt);
        keychain.remove(QStringLiteral("paired-peer"));
        QVERIFY(!keychain.set(QStringLiteral("value"), QStringLiteral("paired-peer"), nullptr));
    }

    void set_serviceNeverAnswers_failsAtCallLimit() {
        REQUIRE_ENVIRONMENT("none");
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
        QVERIFY(bus.isConnected());
        SilentObject silent;
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent,
                                          QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId), 1500ms);
        QElapsedTimer timer;
        timer.start();
        QString error;
        QVERIFY(!keychain.set(QStringLiteral("value"), QStringLiteral("paired-peer"), &error));
        const qint64 ms = timer.elapsed();
        qInfo("set gave up after %lld ms: %s", ms, qPrintable(error));
        QVERIFY(!error.isEmpty());
        QVERIFY2(ms < 10000, "set was not cut off at its limit");
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    }
};

QTEST_GUILESS_MAIN(SecretServiceKeychainTest)
#include "secretservicekeychain_test.moc"
