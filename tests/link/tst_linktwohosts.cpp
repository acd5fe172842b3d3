// A live peer link between the two test hosts: each host runs a link_node with its own
// avahi-daemon, they find each other, connect over TLS-PSK across the virtual link and greet;
// when the virtual link goes down the link notices within the silence bound, and once it is
// back the two reconnect by themselves. Runs under tests/tools/in-testhosts.sh.

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// Drives two link_node processes in separate test hosts and judges them by the lines they print.
// Node starts a process through the lab script, gathers its output and answers questions about the
// latest state or the number of greetings. The test waits until both sides are connected, takes
// one end of the virtual link down, measures how long each side needs to notice, brings it up
// again and waits for a second greeting. Everything hangs on polling: output is read when a query
// calls lines().
const QString idA = QStringLiteral("2C4E6A80-0000-4000-8000-0000000000A1");
const QString idB = QStringLiteral("7D9F1B3C-0000-4000-8000-0000000000B2");
const QString nameA = QStringLiteral("Mac A");
const QString nameB = QStringLiteral("Mac B");
// Both nodes get this same 32-byte key, which stands in for an earlier pairing.
const QString keyBase64 = QString::fromLatin1(QByteArray(32, '\x6b').toBase64());

// Empty outside the test hosts, which the test checks before it starts anything.
QString lab() {
    return qEnvironmentVariable("TW_TESTHOSTS");
}

QString run(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("bash"), QStringList{lab()} + arguments);
    // A call that outlasts 20 s or exits with an error gives a null string, so the address lookups
    // can be checked with isEmpty().
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// One link_node in one host, its output gathered line by line.
class Node {
  public:
    Node(const QString& host, const QStringList& arguments) {
        // Standard error stays apart, so that log output cannot break up the lines that are
        // parsed; log() adds it for failure messages.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral("bash"), QStringList{lab(), QStringLiteral("exec"), host,
                                                           QStringLiteral(TW_LINK_NODE)} +
                                                   arguments);
    }
    ~Node() {
        process_.closeWriteChannel(); // the node ends when its input does
        // The node has 10 s to end by itself before it is killed.
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool started() { return process_.waitForStarted(5000); }

    const QStringList& lines() {
        // Output arrives in arbitrary pieces. "STATE conn" stays in the buffer until "ected" and
        // the newline follow, and only then counts as a line.
        buffer_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = buffer_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(buffer_.left(end)));
            buffer_.remove(0, end + 1);
        }
        return lines_;
    }
    // Counts whole lines that are equal, over the node's entire run.
    int count(const QString& line) { return static_cast<int>(lines().count(line)); }
    QString lastWith(const QString& prefix) {
        const QStringList& all = lines();
        // Searched from the end, so the newest report wins; with no match the result is a null
        // string.
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        }
        return QString();
    }
    QString state() { return lastWith(QStringLiteral("STATE ")); }
    QByteArray log() {
        // Takes in the pending output first. The standard error is consumed by reading, so a later
        // call returns just what came since.
        lines();
        return QByteArray((lines_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) +
               process_.readAllStandardError();
    }

  private:
    QProcess process_;
    QByteArray buffer_;
    QStringList lines_;
};

} // namespace

class TestLinkTwoHosts : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void peerLink_acrossTestHosts_connectsAndRecoversFromLinkDown() {
        QVERIFY2(!lab().isEmpty(), "run under tests/tools/in-testhosts.sh");
        const QString addressA = run({QStringLiteral("addr"), QStringLiteral("a")});
        const QString addressB = run({QStringLiteral("addr"), QStringLiteral("b")});
        QVERIFY(!addressA.isEmpty() && !addressB.isEmpty());

        // The arguments mirror each other: own id and name first, then those of the peer.
        Node a(QStringLiteral("a"), {idA, nameA, idB, nameB, keyBase64});
        Node b(QStringLiteral("b"), {idB, nameB, idA, nameA, keyBase64});
        QVERIFY(a.started() && b.started());

        const QString connected = QStringLiteral("connected");
        QTRY_VERIFY2_WITH_TIMEOUT(a.state() == connected && b.state() == connected,
                                  QByteArray(a.log() + "\n---\n" + b.log()).constData(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(a.count(QStringLiteral("HELLO ") + nameB), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.count(QStringLiteral("HELLO ") + nameA), 1, 5000);

        // Each took the other's service (found by its id), never its own, which it also sees.
        QTRY_VERIFY2_WITH_TIMEOUT(
            a.lastWith(QStringLiteral("ENDPOINT ")).split(QLatin1Char('\t')).value(1) == addressB,
            a.log().constData(), 5000);
        // The fields are separated by tabs and the address is the second; value(1) gives an empty
        // string while there is no such line yet.
        QTRY_VERIFY2_WITH_TIMEOUT(
            b.lastWith(QStringLiteral("ENDPOINT ")).split(QLatin1Char('\t')).value(1) == addressA,
            b.log().constData(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(a.lines().contains(QStringLiteral("SERVICE ") + nameA +
                                                    QLatin1Char('\t') + addressA +
                                                    QLatin1Char('\t') + idA),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(a.lines().contains(QStringLiteral("SERVICE ") + nameB +
                                                    QLatin1Char('\t') + addressB +
                                                    QLatin1Char('\t') + idB),
                                 5000);

        // The cable is pulled: nothing arrives any more, and both sides give up on the
        // connection after more than 4 s of silence, checked once a second.
        const int closedA = a.lines().size();
        // The line counts before the cut let the test show afterwards that both nodes printed
        // something new.
        const int closedB = b.lines().size();
        QElapsedTimer down;
        down.start();
        QCOMPARE(run({QStringLiteral("exec"), QStringLiteral("a"), QStringLiteral("ip"),
                      QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth-a"),
                      QStringLiteral("down")}),
                 QString());
        QTRY_VERIFY2_WITH_TIMEOUT(a.state() != connected, a.log().constData(), 8000);
        const qint64 noticedA = down.elapsed();
        QTRY_VERIFY2_WITH_TIMEOUT(b.state() != connected, b.log().constData(), 8000);
        // Read after the wait for a has ended, so this figure is never below the one for a.
        const qint64 noticedB = down.elapsed();
        qInfo("link down noticed after %lld ms (A) and %lld ms (B)", noticedA, noticedB);
        // The silence counts from the last arrival, which may lie before the cut: with 1 s already
        // gone, the 4 s are over 3 s after it. At the other end 4 s plus a check interval of 1 s
        // make 5 s, and the rest up to 6.5 s is slack.
        QVERIFY2(noticedA >= 2500 && noticedA <= 6500, QByteArray::number(noticedA).constData());
        QVERIFY2(noticedB >= 2500 && noticedB <= 6500, QByteArray::number(noticedB).constData());
        QVERIFY(a.lines().size() > closedA && b.lines().size() > closedB);

        QCOMPARE(run({QStringLiteral("exec"), QStringLiteral("a"), QStringLiteral("ip"),
                      QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("veth-a"),
                      QStringLiteral("up")}),
                 QString());
        QTRY_VERIFY2_WITH_TIMEOUT(a.state() == connected && b.state() == connected,
                                  QByteArray(a.log() + "\n---\n" + b.log()).constData(), 45000);
        // The count runs on from before the cut, so 2 means exactly one new greeting.
        QTRY_COMPARE_WITH_TIMEOUT(a.count(QStringLiteral("HELLO ") + nameB), 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.count(QStringLiteral("HELLO ") + nameA), 2, 5000);
        // The timer still runs from the cut, so the time includes the outage itself.
        qInfo("back up and greeted after %lld ms", down.elapsed());
    }
};

QTEST_GUILESS_MAIN(TestLinkTwoHosts)
#include "tst_linktwohosts.moc"
