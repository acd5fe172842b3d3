// A real pairing between the two test hosts: the host side in A, the joiner in B, finding each
// other through each host's own avahi-daemon and pairing over TLS-PSK across the virtual link.
// Runs under tests/tools/in-testhosts.sh, which provides TW_TESTHOSTS.

#include <QProcess>
#include <QTest>

#include <optional>

namespace {

const QString idA = QStringLiteral("0A1B2C3D-0000-4000-8000-0000000000A1");
const QString idB = QStringLiteral("0A1B2C3D-0000-4000-8000-0000000000B2");
const QString nameA = QStringLiteral("Mac A");
const QString nameB = QStringLiteral("Mac B");

// One side's report of the device it paired with; key holds the raw bytes after base64 decoding,
// not the printed text.
struct Peer {
    QString id;
    QString name;
    QByteArray key;
};

// The first line of the output that starts with the prefix, without it.
std::optional<QString> lineWith(const QByteArray& output, const QString& prefix) {
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return std::nullopt;
}

// Expects exactly three tab-separated fields after the prefix: "PEER id<tab>name<tab>key" gives a
// Peer, while a name containing a tab would make four fields and yield nullopt.
std::optional<Peer> peerIn(const QByteArray& output) {
    const auto line = lineWith(output, QStringLiteral("PEER "));
    if (!line)
        return std::nullopt;
    const QStringList fields = line->split(QLatin1Char('\t'));
    if (fields.size() != 3)
        return std::nullopt;
    return Peer{fields[0], fields[1], QByteArray::fromBase64(fields[2].toLatin1())};
}

} // namespace

class TestPairingTwoHosts : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The host process starts first because the joiner needs the code it prints. Once the joiner
    // has exited cleanly, the host must end too, and the PEER lines of both are compared
    // crosswise.
    void pairing_acrossTestHosts_bothGetTheOtherWithSameKey() {
        const QString lab = qEnvironmentVariable("TW_TESTHOSTS");
        QVERIFY2(!lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        const QString node = QStringLiteral(TW_PAIRING_NODE);

        QProcess host;
        host.setProcessChannelMode(QProcess::SeparateChannels);
        host.start(QStringLiteral("bash"), {lab, QStringLiteral("exec"), QStringLiteral("a"), node,
                                            QStringLiteral("host"), idA, nameA});
        QVERIFY(host.waitForStarted(5000));
        QByteArray hostOutput;
        // Each poll drains the pipe, so the chunks are appended to hostOutput; otherwise text read
        // in an earlier round would be lost. A host that exits early also ends the wait, instead
        // of using up the full 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((hostOutput += host.readAllStandardOutput(),
                                  lineWith(hostOutput, QStringLiteral("CODE ")).has_value() ||
                                      host.state() == QProcess::NotRunning),
                                 15000);
        // Looked up again because the wait also ends when the host stops without printing a code.
        const auto code = lineWith(hostOutput, QStringLiteral("CODE "));
        QVERIFY2(code, hostOutput.constData());

        QProcess joiner;
        joiner.start(QStringLiteral("bash"),
                     {lab, QStringLiteral("exec"), QStringLiteral("b"), node,
                      QStringLiteral("join"), idB, nameB, *code, idA});
        QVERIFY(joiner.waitForStarted(5000));
        QVERIFY(joiner.waitForFinished(60000));
        const QByteArray joinerOutput = joiner.readAllStandardOutput();
        // Standard error goes only into the failure message; the PEER line is parsed from standard
        // output alone.
        const QByteArray joinerLog = joinerOutput + joiner.readAllStandardError();
        // A failed join leaves the host waiting for its time bound: say why the joiner ended.
        QVERIFY2(joiner.exitStatus() == QProcess::NormalExit && joiner.exitCode() == 0,
                 joinerLog.constData());
        const bool hostEnded = host.waitForFinished(15000);
        // Adds what the host printed after the code was found, which is where its PEER line is
        // expected.
        hostOutput += host.readAllStandardOutput();
        const QByteArray hostLog = hostOutput + host.readAllStandardError();
        QVERIFY2(hostEnded, hostLog.constData());
        QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0,
                 hostLog.constData());

        const auto seenByHost = peerIn(hostOutput);
        const auto seenByJoiner = peerIn(joinerOutput);
        QVERIFY2(seenByHost, hostOutput.constData());
        QVERIFY2(seenByJoiner, joinerOutput.constData());
        // Each side must report the other's identity: the host sees B, the joiner sees A.
        QCOMPARE(seenByHost->id, idB);
        QCOMPARE(seenByHost->name, nameB);
        QCOMPARE(seenByJoiner->id, idA);
        QCOMPARE(seenByJoiner->name, nameA);
        // Checked before the comparison, since two empty or equally truncated keys would also
        // compare equal.
        QCOMPARE(seenByHost->key.size(), qsizetype(32));
        QCOMPARE(seenByHost->key, seenByJoiner->key);
    }
};

// Supplies a main() with a QCoreApplication, so the event loop and QProcess work without a
// display.
QTEST_GUILESS_MAIN(TestPairingTwoHosts)
#include "tst_pairingtwohosts.moc"
