/*
 * Runs the Secret Service keychain against the environment the run provides: a real keyring, a
 * session bus without the service, or no bus at all. Each test names the environments it can use
 * and skips in the others. The keychain answers through callbacks on the event loop, so getNow and
 * setNow hand over an Answer's handler and run the loop until it has been called or time is up.
 * The keyring tests share one real collection; they keep to accounts of their own and remove at
 * the end what they stored.
 */
#include "keyringcontrol.h"
#include "platform/secrets/appid.h"
#include "platform/secrets/secretservicekeychain.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Milliseconds. Default limit of Answer::wait, and so the limit for a read through getNow; setNow
// passes a longer one.
constexpr int bound = 10000;

// Owns the Secret Service name and never answers: a service that hangs.
class SilentObject final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    // True tells Qt D-Bus that the message was dealt with, so it sends no error reply itself. As
    // nothing here replies either, the caller is left waiting until its own limit.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// Which Secret Service the wrapper gave this run: "keyring", "none" (a session bus without the
// service) or "nobus".
QByteArray environment() {
    // Empty when the variable is not set, which matches no name a test asks for: without the
    // wrapper the tests skip.
    return qgetenv("TW_SECRET_SERVICE");
}

// A macro, not a function: QSKIP returns from the function it stands in, and that has to be the
// test itself. The variadic list lets one test accept several environments.
#define REQUIRE_ENVIRONMENT(...)                                                                   \
    do {                                                                                           \
        const QList<QByteArray> wanted{__VA_ARGS__};                                               \
        if (!wanted.contains(environment()))                                                       \
            QSKIP("needs another Secret Service environment (TW_SECRET_SERVICE)");                 \
    } while (false)

// One answer of the keychain, waited for on the event loop.
template <typename T> struct Answer {
    bool answered = false;
    T value;
    // The handler keeps a pointer to this Answer. Copying or moving the Answer after handing it
    // out would leave the result in the old object.
    auto handler() {
        return [this](const T& v) {
            answered = true;
            value = v;
        };
    }
    // Can be called again after it timed out: the flag stays false and a new period starts. The
    // locked-collection test relies on this, first expecting no answer and then waiting for the
    // same one.
    bool wait(int ms = bound) {
        QElapsedTimer timer;
        timer.start();
        while (!answered && timer.elapsed() < ms)
            QTest::qWait(10);
        return answered;
    }
};
using GetAnswer = Answer<std::optional<QString>>;
using SetAnswer = Answer<std::optional<QString>>;

// A missing answer comes back as a text, not as none. Otherwise a read that hung would pass for an
// account with nothing stored.
std::optional<QString> getNow(tw::Keychain& keychain, const QString& account) {
    GetAnswer answer;
    keychain.get(account, answer.handler());
    if (!answer.wait())
        return QStringLiteral("<no answer>");
    return answer.value;
}

// None when stored, else the reason (or a note that no answer came).
std::optional<QString> setNow(tw::Keychain& keychain, const QString& value,
                              const QString& account) {
    SetAnswer answer;
    keychain.set(value, account, answer.handler());
    // Longer than the 20 s call limit one test gives its keychain, so the keychain's own failure
    // arrives before this wait ends.
    if (!answer.wait(30000))
        return QStringLiteral("no answer");
    return answer.value;
}

} // namespace

class SecretServiceKeychainTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void setGetRemove_unlockedKeyring_roundTrips_data() {
        // The JSON row brings quotes, plus and slash, the other row characters outside ASCII; both
        // have to come back unchanged.
        QTest::addColumn<QString>("value");
        QTest::newRow("json") << QStringLiteral(R"({"id":"A1B2","name":"Desk","key":"AAAA+/=="})");
        QTest::newRow("non-ascii") << QStringLiteral("Büro-Rechner ✓ «ключ»");
    }

    void setGetRemove_unlockedKeyring_roundTrips() {
        REQUIRE_ENVIRONMENT("keyring");
        QFETCH(QString, value);
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
        // The row name makes the account, for example "roundtrip-json", so an item left by one row
        // cannot satisfy the other.
        const QString account =
            QStringLiteral("roundtrip-") + QString::fromLatin1(QTest::currentDataTag());

        std::optional<QString> error = setNow(keychain, value, account);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(getNow(keychain, account), std::optional<QString>(value));

        // A second set replaces the item instead of adding one beside it.
        error = setNow(keychain, value + QStringLiteral("-2"), account);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(getNow(keychain, account), std::optional<QString>(value + QStringLiteral("-2")));

        // remove reports nothing back, so the read after it is the check: it gives none only if
        // the removal took effect first.
        keychain.remove(account);
        QCOMPARE(getNow(keychain, account), std::nullopt);
        keychain.remove(account); // nothing stored: no effect, no failure
        QCOMPARE(getNow(keychain, account), std::nullopt);
    }

    void get_otherAccountOrService_none() {
        REQUIRE_ENVIRONMENT("keyring");
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
        // Same account, different service name: neither reading nor removing through one keychain
        // may reach the other's item.
        tw::SecretServiceKeychain other(QStringLiteral("org.example.Other"));
        QCOMPARE(setNow(keychain, QStringLiteral("mine"), QStringLiteral("paired-peer")),
                 std::nullopt);
        QCOMPARE(setNow(keychain, QStringLiteral("second"), QStringLiteral("second-account")),
                 std::nullopt);

        QCOMPARE(getNow(other, QStringLiteral("paired-peer")), std::nullopt);
        QCOMPARE(getNow(keychain, QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        other.remove(QStringLiteral("paired-peer"));
        QCOMPARE(getNow(keychain, QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        // Within one service the account has to limit the removal too; matching by service alone
        // would delete "mine" as well.
        keychain.remove(QStringLiteral("second-account"));
        QCOMPARE(getNow(keychain, QStringLiteral("paired-peer")),
                 std::optional<QString>(QStringLiteral("mine")));
        keychain.remove(QStringLiteral("paired-peer"));
        QCOMPARE(getNow(keychain, QStringLiteral("paired-peer")), std::nullopt);
    }

    // The keyring is locked when the program starts (the login did not unlock it): the read
    // waits, and answers with the item once the user unlocks the collection.
    void get_lockedCollection_answersWithTheItemOnceUnlocked() {
        REQUIRE_ENVIRONMENT("keyring");
        tw::SecretServiceKeychain writer(QString::fromLatin1(tw::kAppId));
        QCOMPARE(setNow(writer, QStringLiteral("stored peer"), QStringLiteral("locked-peer")),
                 std::nullopt);
        QVERIFY(keyring::lockDefaultCollection());

        // A second keychain object does the reading, as in a program started after the item was
        // stored.
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
        GetAnswer answer;
        keychain.get(QStringLiteral("locked-peer"), answer.handler());
        // Locked is not empty: no answer while it stays locked.
        QVERIFY(!answer.wait(1500));

        QVERIFY(keyring::unlockDefaultCollection());
        QVERIFY2(answer.wait(), "no answer after the collection was unlocked");
        QCOMPARE(answer.value, std::optional<QString>(QStringLiteral("stored peer")));
        keychain.remove(QStringLiteral("locked-peer"));
        QCOMPARE(getNow(keychain, QStringLiteral("locked-peer")), std::nullopt);
    }

    // Run with no Secret Service on the bus, and with no session bus at all.
    void set_noSecretService_failsQuicklyWithReason() {
        REQUIRE_ENVIRONMENT("none", "nobus");
        // The 20 s limit lies well above the 5 s allowed below. A failure that merely came from
        // running into the limit would therefore fail the test.
        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId), 20s);
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> error =
            setNow(keychain, QStringLiteral("value"), QStringLiteral("paired-peer"));
        const qint64 ms = timer.elapsed();
        qInfo("set failed after %lld ms: %s", ms, qPrintable(error.value_or(QString())));
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
        QVERIFY2(ms < 5000, "set did not fail promptly");
        // Without a service a read still answers, and with none; a read left hanging would return
        // the "<no answer>" text and fail here.
        QCOMPARE(getNow(keychain, QStringLiteral("paired-peer")), std::nullopt);
        keychain.remove(QStringLiteral("paired-peer"));
    }

    // The event loop goes on while the service does not answer: a timer keeps firing until the
    // write gives up at its limit.
    void set_serviceNeverAnswers_loopRunsAndFailsAtCallLimit() {
        REQUIRE_ENVIRONMENT("none");
        // The silent service gets a named connection of its own, which can be closed by that name
        // at the end. The "none" environment is needed because the service name must be free to
        // claim.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
        QVERIFY(bus.isConnected());
        SilentObject silent;
        // SubPath sends calls for this path and for everything below it to the one object, so no
        // call gets an "unknown object" error.
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &silent,
                                          QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

        tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId), 1500ms);
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();
        QElapsedTimer timer;
        timer.start();
        SetAnswer answer;
        keychain.set(QStringLiteral("value"), QStringLiteral("paired-peer"), answer.handler());
        // Taken before the loop runs again, so it measures the call to set alone and shows whether
        // it blocked.
        const qint64 returnedAfter = timer.elapsed();
        QVERIFY2(answer.wait(10000), "set was not cut off at its limit");
        const qint64 ms = timer.elapsed();
        qInfo("set returned after %lld ms, gave up after %lld ms with %d ticks: %s", returnedAfter,
              ms, ticks, qPrintable(answer.value.value_or(QString())));
        QVERIFY2(returnedAfter < 200, "set waited for the service");
        QVERIFY(answer.value);
        QVERIFY(!answer.value->isEmpty());
        // 1.5 s at 50 ms: a loop that went on ticked about 30 times.
        QVERIFY2(ticks >= 15, "the event loop stood still while the write was pending");
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        QDBusConnection::disconnectFromBus(QStringLiteral("silent"));
    }
};

QTEST_GUILESS_MAIN(SecretServiceKeychainTest)
#include "secretservicekeychain_test.moc"
