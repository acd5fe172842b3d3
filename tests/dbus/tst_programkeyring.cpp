// The real program started while gnome-keyring's collection is locked (a login that did not
// unlock it): it comes up at once, without a peer, keeps answering, and shows the stored peer
// once the collection is unlocked. Its discovery gets no system bus: nothing leaves this host,
// and the program tells that discovery is not running.

#include "keyringcontrol.h"
#include "platform/secrets/appid.h"
#include "platform/secrets/secretservicekeychain.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

constexpr int bound = 15000;

QJsonObject status(qint64* ms = nullptr) {
    QElapsedTimer timer;
    timer.start();
    QProcess ctl;
    ctl.start(QStringLiteral(TW_CTL), {QStringLiteral("--json"), QStringLiteral("status")});
    if (!ctl.waitForFinished(10000)) {
        ctl.kill();
        ctl.waitForFinished(2000);
        return {};
    }
    if (ms)
        *ms = timer.elapsed();
    if (ctl.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ctl.readAllStandardOutput()).object();
}

QString peerName(const QJsonObject& state) {
    return state.value(QStringLiteral("peer")).toObject().value(QStringLiteral("name")).toString();
}

} // namespace

class TestProgramKeyring : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void cleanup() {
        if (program_.state() != QProcess::NotRunning) {
            program_.terminate();
            if (!program_.waitForFinished(5000))
                program_.kill();
            program_.waitForFinished(2000);
        }
        keyring::unlockDefaultCollection();
    }

    void start_lockedKeyring_liveWithoutPeerThenPeerOnceUnlocked() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (with-xvfb.sh)");
        const QString key = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
        {
            tw::SecretServiceKeychain keychain(QString::fromLatin1(tw::kAppId));
            bool stored = false;
            keychain.set(QStringLiteral(R"({"id":"PEER-1","name":"Studio","key":"%1"})").arg(key),
                         QStringLiteral("paired-peer"),
                         [&stored](const std::optional<QString>& error) { stored = !error; });
            QTRY_VERIFY_WITH_TIMEOUT(stored, bound);
        }
        QVERIFY(keyring::lockDefaultCollection());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/system_bus_socket"));
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program_.start(QStringLiteral(TW_PROGRAM), {QStringLiteral("--no-tray")});
        QVERIFY(program_.waitForStarted(5000));
        QJsonObject state;
        QTRY_VERIFY_WITH_TIMEOUT(!(state = status()).isEmpty(), bound);

        // Locked is not unpaired, and the program does not wait for the keyring: it answers.
        QVERIFY(state.value(QStringLiteral("peer")).isNull());
        QCOMPARE(state.value(QStringLiteral("peerLoaded")), QJsonValue(false));
        // Without a system bus there is no discovery either, and the program says so.
        QCOMPARE(state.value(QStringLiteral("discoveryRunning")), QJsonValue(false));
        for (int i = 0; i < 3; ++i) {
            qint64 ms = 0;
            state = status(&ms);
            QVERIFY(!state.isEmpty());
            QVERIFY2(ms < 3000, "the program answered late while the keyring was locked");
            QVERIFY(state.value(QStringLiteral("peer")).isNull());
        }

        QVERIFY(keyring::unlockDefaultCollection());
        QTRY_COMPARE_WITH_TIMEOUT(peerName(status()), QStringLiteral("Studio"), bound);
        QCOMPARE(status().value(QStringLiteral("peerLoaded")), QJsonValue(true));
        QCOMPARE(status().value(QStringLiteral("linkState")).toString(),
                 QStringLiteral("searching"));
        QCOMPARE(program_.state(), QProcess::Running);
    }

  private:
    QProcess program_;
};

QTEST_GUILESS_MAIN(TestProgramKeyring)
#include "tst_programkeyring.moc"
