// A machine without any key against the link and the pairing port, in the two test hosts: host
// a runs the real link and pairing host with the open-files limit of a desktop (1024), host b
// runs the real peer and joiner, and from a second address of its own a scripted attacker
// (hostile_peer.py) holds a flood of idle and trickling connections, makes bare and one-byte
// connections and tries wrong codes. Runs under tests/tools/in-testhosts.sh.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

const QString idA = QStringLiteral("2C4E6A80-0000-4000-8000-0000000000A1");
const QString idB = QStringLiteral("7D9F1B3C-0000-4000-8000-0000000000B2");
const QString nameA = QStringLiteral("Mac A");
const QString nameB = QStringLiteral("Mac B");
const QString keyBase64 = QString::fromLatin1(QByteArray(32, '\x6b').toBase64());
constexpr int idleConnections = 1100;
constexpr int tricklingConnections = 50;

QString lab() {
    return qEnvironmentVariable("TW_TESTHOSTS");
}

QString run(const QStringList& arguments, int boundMs = 20000) {
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{lab()} + arguments);
    if (!process.waitForFinished(boundMs) || process.exitCode() != 0)
        return QStringLiteral("FAILED: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// One program in one host, its output gathered line by line. limited: with the open-files
// limit of a desktop session.
class Node {
  public:
    Node(const QString& host, const QStringList& program, bool limited = false) {
        QStringList command{lab(), QStringLiteral("exec"), host};
        if (limited)
            command << QStringLiteral("bash") << QStringLiteral("-c")
                    << QStringLiteral("ulimit -n 1024 && exec \"$@\"") << QStringLiteral("node");
        process_.start(QStringLiteral("bash"), command + program);
    }
    ~Node() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool started() { return process_.waitForStarted(5000); }
    void endInput() { process_.closeWriteChannel(); }
    // waitForFinished() is false for a process that has already ended.
    bool finished(int boundMs) {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(boundMs);
    }

    const QStringList& lines() {
        buffer_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(end)));
            buffer_.remove(0, end + 1);
        }
        return lines_;
    }
    QString lastWith(const QString& prefix) {
        const QStringList& all = lines();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        }
        return QString();
    }
    bool has(const QString& prefix) { return !lastWith(prefix).isNull(); }
    QString state() { return lastWith(QStringLiteral("STATE ")); }
    QByteArray log() {
        lines();
        return QByteArray((lines_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) +
               process_.readAllStandardError();
    }

  private:
    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
};

// Descriptors and resident memory of a process, read from the root namespace.
struct Usage {
    int descriptors = -1;
    qint64 residentKb = -1;
};

Usage usageOf(const QString& pid) {
    Usage usage;
    usage.descriptors =
        static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                             .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                             .size());
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
        const auto match = rss.match(QString::fromLatin1(status.readAll()));
        if (match.hasMatch())
            usage.residentKb = match.captured(1).toLongLong();
    }
    return usage;
}

int opened(Node& flood) {
    return flood.lastWith(QStringLiteral("HELD ")).section(QLatin1Char(' '), 2).toInt();
}

QStringList attacker(const QStringList& arguments) {
    return QStringList{QStringLiteral("python3"), QStringLiteral(TW_HOSTILE_PEER)} + arguments;
}

} // namespace

class TestHostileTwoHosts : public QObject {
    Q_OBJECT

  private:
    QString addressA_;
    QString attackerAddress_;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!lab().isEmpty(), "run under tests/tools/in-testhosts.sh");
        addressA_ = run({QStringLiteral("addr"), QStringLiteral("a")});
        const QString addressB = run({QStringLiteral("addr"), QStringLiteral("b")});
        QVERIFY(!addressA_.startsWith(QLatin1String("FAILED")) &&
                !addressB.startsWith(QLatin1String("FAILED")));
        // A second address on host b, so that the attacker is a source of its own.
        attackerAddress_ = addressB.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
        const QString added = run({QStringLiteral("exec"), QStringLiteral("b"),
                                   QStringLiteral("ip"), QStringLiteral("addr"),
                                   QStringLiteral("add"), attackerAddress_ + QStringLiteral("/24"),
                                   QStringLiteral("dev"), QStringLiteral("veth-b")});
        QVERIFY2(!added.startsWith(QLatin1String("FAILED")), qPrintable(added));
    }

    void linkPort_flood_peerLinksAndStaysUp() {
        Node a(QStringLiteral("a"),
               {QStringLiteral(TW_LINK_NODE), idA, nameA, idB, nameB, keyBase64}, true);
        QVERIFY(a.started());
        QString port;
        {
            // The peer finds the port; then it goes, to come back while the flood runs.
            Node b(QStringLiteral("b"),
                   {QStringLiteral(TW_LINK_NODE), idB, nameB, idA, nameA, keyBase64});
            QVERIFY(b.started());
            QTRY_VERIFY2_WITH_TIMEOUT(a.state() == QLatin1String("connected") &&
                                          b.state() == QLatin1String("connected"),
                                      QByteArray(a.log() + "\n---\n" + b.log()).constData(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(
                !(port = b.lastWith(QStringLiteral("ENDPOINT ")).section(QLatin1Char('\t'), 2))
                     .isEmpty(),
                5000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(a.state() != QLatin1String("connected"), 10000);
        const QString pid = a.lastWith(QStringLiteral("PID "));
        const Usage before = usageOf(pid);

        Node flood(QStringLiteral("b"),
                   attacker({QStringLiteral("flood"), addressA_, port, attackerAddress_,
                             QString::number(idleConnections),
                             QString::number(tricklingConnections), QStringLiteral("16")}));
        QVERIFY(flood.started());
        // In full swing: it has opened all its connections (and goes on replacing the closed).
        QTRY_VERIFY_WITH_TIMEOUT(opened(flood) >= idleConnections + tricklingConnections, 8000);
        const QString held = flood.lastWith(QStringLiteral("HELD "));

        Node b(QStringLiteral("b"),
               {QStringLiteral(TW_LINK_NODE), idB, nameB, idA, nameA, keyBase64});
        QElapsedTimer linking;
        linking.start();
        QVERIFY(b.started());
        QTRY_VERIFY2_WITH_TIMEOUT(a.state() == QLatin1String("connected") &&
                                      b.state() == QLatin1String("connected"),
                                  QByteArray(a.log() + "\n---\n" + b.log()).constData(), 10000);
        const qint64 linkedMs = linking.elapsed();
        const Usage during = usageOf(pid);
        const int statesBefore = static_cast<int>(a.lines().size());
        // Stays up while the flood goes on: the link is checked every second and gives up
        // after 4 s of silence, so ending the flood still connected means it never dropped.
        QVERIFY2(flood.finished(20000), flood.log().constData());
        QCOMPARE(a.state(), QStringLiteral("connected"));
        QCOMPARE(b.state(), QStringLiteral("connected"));
        for (const QString& line : a.lines().mid(statesBefore))
            QVERIFY2(!line.startsWith(QLatin1String("STATE ")), qPrintable(line));
        const Usage after = usageOf(pid);
        qInfo("link flood: attacker held %s connections (%s); peer linked after %lld ms; "
              "A: %d fds / %lld kB before, %d fds / %lld kB during, %d fds / %lld kB after",
              qPrintable(held), qPrintable(flood.lastWith(QStringLiteral("DONE "))), linkedMs,
              before.descriptors, before.residentKb, during.descriptors, during.residentKb,
              after.descriptors, after.residentKb);
        QVERIFY2(during.descriptors < before.descriptors + 40,
                 QByteArray::number(during.descriptors).constData());
    }

    void pairingPort_floodAndStrayConnections_joinerPairsTrimmed() {
        Node host(QStringLiteral("a"),
                  {QStringLiteral(TW_PAIRING_NODE), QStringLiteral("host"), idA, nameA}, true);
        QVERIFY(host.started());
        QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("PID ")), 10000);
        const QString code = host.lastWith(QStringLiteral("CODE "));
        const QString port = host.lastWith(QStringLiteral("PORT "));
        const Usage before = usageOf(host.lastWith(QStringLiteral("PID ")));

        Node flood(QStringLiteral("b"),
                   attacker({QStringLiteral("flood"), addressA_, port, attackerAddress_,
                             QString::number(idleConnections),
                             QString::number(tricklingConnections), QStringLiteral("10")}));
        Node stray(QStringLiteral("b"), attacker({QStringLiteral("bare"), addressA_, port,
                                                  attackerAddress_, QStringLiteral("1000")}));
        QVERIFY(flood.started() && stray.started());
        // In full swing: it has opened all its connections (and goes on replacing the closed).
        QTRY_VERIFY_WITH_TIMEOUT(opened(flood) >= idleConnections + tricklingConnections, 8000);
        const QString held = flood.lastWith(QStringLiteral("HELD "));
        QTRY_VERIFY2_WITH_TIMEOUT(stray.has(QStringLiteral("DONE ")), stray.log().constData(),
                                  30000);
        QCOMPARE(stray.lastWith(QStringLiteral("DONE ")), QStringLiteral("bare=1000 onebyte=1000"));
        QVERIFY2(!host.has(QStringLiteral("FAIL")), host.log().constData());

        // A joiner whose name is far longer than any computer's.
        const QString longName = QStringLiteral("Mac B ") + QString(1000, u'n');
        Node joiner(QStringLiteral("b"), {QStringLiteral(TW_PAIRING_NODE), QStringLiteral("join"),
                                          idB, longName, code, idA});
        QElapsedTimer pairing;
        pairing.start();
        QVERIFY(joiner.started());
        QTRY_VERIFY2_WITH_TIMEOUT(
            host.has(QStringLiteral("PEER ")) && joiner.has(QStringLiteral("PEER ")),
            QByteArray(host.log() + "\n---\n" + joiner.log()).constData(), 15000);
        const qint64 pairedMs = pairing.elapsed();
        const Usage during = usageOf(host.lastWith(QStringLiteral("PID ")));
        const QString stored =
            host.lastWith(QStringLiteral("PEER ")).section(QLatin1Char('\t'), 1, 1);
        QCOMPARE(stored, QString(longName).left(63));
        // The host leaves once paired; what it held during the flood is what counts.
        QVERIFY2(flood.finished(20000), flood.log().constData());
        qInfo("pairing flood: attacker held %s connections (%s); joiner paired after %lld ms; "
              "host: %d fds / %lld kB before, %d fds / %lld kB during",
              qPrintable(held), qPrintable(flood.lastWith(QStringLiteral("DONE "))), pairedMs,
              before.descriptors, before.residentKb, during.descriptors, during.residentKb);
        QVERIFY2(during.descriptors < before.descriptors + 40,
                 QByteArray::number(during.descriptors).constData());
    }

    void pairingPort_stallClosedAtDeadline_twentyWrongCodesWithdraw() {
        Node host(QStringLiteral("a"),
                  {QStringLiteral(TW_PAIRING_NODE), QStringLiteral("host"), idA, nameA}, true);
        QVERIFY(host.started());
        QTRY_VERIFY_WITH_TIMEOUT(host.has(QStringLiteral("PORT ")), 10000);
        const QString target = addressA_ + u':' + host.lastWith(QStringLiteral("PORT "));

        // A handshake that stalls after the start of its hello is closed at the deadline.
        Node stall(QStringLiteral("b"),
                   attacker({QStringLiteral("stall"), addressA_,
                             host.lastWith(QStringLiteral("PORT ")), attackerAddress_}));
        QVERIFY(stall.started());
        QTRY_VERIFY_WITH_TIMEOUT(
            stall.has(QStringLiteral("CLOSED ")) || stall.has(QStringLiteral("OPEN")), 25000);
        const int closedAfter = stall.lastWith(QStringLiteral("CLOSED ")).toInt();
        qInfo("stalled handshake closed after %d ms", closedAfter);
        // The deadline is a coarse timer, which may fire up to 5 % early.
        QVERIFY2(stall.has(QStringLiteral("CLOSED ")) && closedAfter >= 4500 && closedAfter <= 7000,
                 stall.log().constData());
        QVERIFY2(!host.has(QStringLiteral("FAIL")), host.log().constData());

        // Full handshakes under the pairing identity with a key from no shown code.
        const QString wrongKey = QString::fromLatin1(QByteArray(32, '\x5a').toHex());
        for (int i = 1; i <= 20; ++i) {
            const QString out =
                run({QStringLiteral("exec"), QStringLiteral("b"), QStringLiteral("bash"),
                     QStringLiteral("-c"),
                     QStringLiteral("openssl s_client -connect %1 -tls1_2 -cipher "
                                    "PSK-AES128-GCM-SHA256 -psk %2 -psk_identity Twinhollow-pair "
                                    "</dev/null >/dev/null 2>&1; echo tried")
                         .arg(target, wrongKey)});
            QCOMPARE(out, QStringLiteral("tried"));
            if (i < 20) {
                QCoreApplication::processEvents();
                QVERIFY2(!host.has(QStringLiteral("FAIL")), host.log().constData());
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.lastWith(QStringLiteral("FAIL ")),
                                  QStringLiteral("withdrawn"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestHostileTwoHosts)
#include "tst_hostiletwohosts.moc"
