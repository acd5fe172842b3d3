// AvahiDiscovery between the two test hosts, each with its own avahi-daemon: the test runs in
// the root namespace and drives avahiprobe inside host a and host b.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

QString lab()
{
    return qEnvironmentVariable("TW_TESTHOSTS");
}

QString hostAddress(const QString& host)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {lab(), QStringLiteral("addr"), host});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool labCommand(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList{lab()} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// avahiprobe running inside one test host; its JSON lines are kept with their arrival times.
class Probe {
public:
    Probe(const QString& host, const QStringList& args)
    {
        clock_.start();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("bash"),
                       QStringList{lab(), QStringLiteral("exec"), host, QStringLiteral(TW_AVAHI_PROBE)} + args);
    }
    ~Probe()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel(); // end of input ends the probe
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

    void send(const QByteArray& command) { process_.write(command + '\n'); }
    void terminate() { process_.terminate(); }

    // Next line (after the ones already taken) that matches, within the bound.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& match, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (next_ < lines_.size()) {
                const QJsonObject o = lines_[next_].second;
                lastTime_ = lines_[next_].first;
                ++next_;
                if (match(o))
                    return o;
            }
            const qint64 left = ms - timer.elapsed();
            if (left <= 0 || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            if (process_.waitForReadyRead(static_cast<int>(left)))
                readLines();
        }
    }
    // Lines until each predicate has matched one of them, in any order.
    bool waitForAll(QList<std::function<bool(const QJsonObject&)>> matches, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!matches.isEmpty()) {
            const qint64 left = ms - timer.elapsed();
            const auto line = waitFor([](const QJsonObject&) { return true; }, static_cast<int>(std::max<qint64>(left, 0)));
            if (!line)
                return false;
            matches.removeIf([&](const auto& m) { return m(*line); });
        }
        return true;
    }
    // Arrival time of the last line waitFor looked at, in ms since the probe started.
    qint64 lastTime() const { return lastTime_; }
    qint64 now() const { return clock_.elapsed(); }

private:
    void readLines()
    {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine();
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                lines_.append({clock_.elapsed(), doc.object()});
        }
    }

    QProcess process_;
    QElapsedTimer clock_;
    QList<std::pair<qint64, QJsonObject>> lines_;
    qsizetype next_ = 0;
    qint64 lastTime_ = 0;
};

auto isEvent(const QString& event, const QString& state = {})
{
    return [event, state](const QJsonObject& o) {
        return o.value(QStringLiteral("event")).toString() == event &&
               (state.isEmpty() || o.value(QStringLiteral("state")).toString() == state);
    };
}

std::optional<QJsonObject> resultWithId(const QJsonObject& results, const QString& id)
{
    for (const QJsonValue& v : results.value(QStringLiteral("results")).toArray()) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("txt")).toObject().value(QStringLiteral("id")).toString() == id)
            return r;
    }
    return std::nullopt;
}

auto resultsWith(const QString& id)
{
    return [id](const QJsonObject& o) { return isEvent(QStringLiteral("results"))(o) && resultWithId(o, id); };
}
auto resultsWithout(const QString& id)
{
    return [id](const QJsonObject& o) { return isEvent(QStringLiteral("results"))(o) && !resultWithId(o, id); };
}

QStringList args(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* s : list)
        out << QString::fromUtf8(s);
    return out;
}

} // namespace

class AvahiDiscoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (lab().isEmpty())
            QSKIP("runs only inside the test hosts (tests/tools/in-testhosts.sh)");
        addrA_ = hostAddress(QStringLiteral("a"));
        addrB_ = hostAddress(QStringLiteral("b"));
        QVERIFY(!addrA_.isEmpty() && !addrB_.isEmpty());
    }

    void cleanup()
    {
        // A test that stopped a daemon must not leave it stopped for the next one.
        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("a"), QStringLiteral("start")}));
        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
    }

    void browse_serviceOnOtherHost_resolvedWithTxtAndReachable()
    {
        Probe b(QStringLiteral("b"), args({"--browse", "--advertise", "Bee", "--id", "id-b", "--connect-id", "id-a"}));
        QVERIFY(b.waitFor(isEvent(QStringLiteral("browser"), QStringLiteral("ready"))));
        // b's own service is in its results too, under its own id and address.
        const auto own = b.waitFor(resultsWith(QStringLiteral("id-b")));
        QVERIFY(own);
        QCOMPARE(resultWithId(*own, QStringLiteral("id-b"))->value(QStringLiteral("host")).toString(), addrB_);

        const qint64 published = b.now();
        Probe a(QStringLiteral("a"), args({"--advertise", "Ay", "--id", "id-a"}));
        const auto serving = a.waitFor(isEvent(QStringLiteral("serving")));
        QVERIFY(serving);
        const int port = serving->value(QStringLiteral("port")).toInt();

        const auto seen = b.waitFor(resultsWith(QStringLiteral("id-a")));
        QVERIFY2(seen, "host b never saw host a's service");
        qInfo("publish -> resolved on the other host: %lld ms", b.lastTime() - published);
        const QJsonObject r = *resultWithId(*seen, QStringLiteral("id-a"));
        QCOMPARE(r.value(QStringLiteral("name")).toString(), QStringLiteral("Ay"));
        QCOMPARE(r.value(QStringLiteral("type")).toString(), QStringLiteral("_twtest._tcp"));
        QCOMPARE(r.value(QStringLiteral("host")).toString(), addrA_);
        QCOMPARE(r.value(QStringLiteral("port")).toInt(), port);
        QVERIFY(r.value(QStringLiteral("interface")).toInt() > 0);
        QCOMPARE(r.value(QStringLiteral("txt")).toObject(), QJsonObject({{QStringLiteral("id"), QStringLiteral("id-a")}}));
        // Its own service still carries its own id: the two are told apart by id alone.
        QCOMPARE(resultWithId(*seen, QStringLiteral("id-b"))->value(QStringLiteral("host")).toString(), addrB_);
        QCOMPARE(seen->value(QStringLiteral("results")).toArray().size(), 2);

        const auto connected = b.waitFor(isEvent(QStringLiteral("connected")));
        QVERIFY(connected);
        QCOMPARE(connected->value(QStringLiteral("reply")).toString(), QStringLiteral("hello id-a"));
    }

    void withdraw_advertiserGone_removalReportedWithinBound_data()
    {
        QTest::addColumn<bool>("byCancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("process ended") << false;
    }

    void withdraw_advertiserGone_removalReportedWithinBound()
    {
        QFETCH(bool, byCancel);
        Probe a(QStringLiteral("a"), args({"--advertise", "Ay", "--id", "id-a"}));
        QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready"))));
        Probe b(QStringLiteral("b"), args({"--browse"}));
        QVERIFY(b.waitFor(resultsWith(QStringLiteral("id-a"))));

        const qint64 withdrawn = b.now();
        if (byCancel) {
            a.send("cancel");
            QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("cancelled"))));
        } else {
            a.terminate();
        }
        QVERIFY2(b.waitFor(resultsWithout(QStringLiteral("id-a")), 5000), "removal not reported within 5 s");
        qInfo("withdrawal (%s) -> removal reported: %lld ms", byCancel ? "cancel" : "process ended",
              b.lastTime() - withdrawn);
    }

    void advertise_sameNameOnBothHosts_secondTakesAlternativeName()
    {
        Probe a(QStringLiteral("a"), args({"--advertise", "Twin", "--id", "id-a", "--browse"}));
        const auto first = a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")));
        QVERIFY(first);
        QCOMPARE(first->value(QStringLiteral("name")).toString(), QStringLiteral("Twin"));

        Probe b(QStringLiteral("b"), args({"--advertise", "Twin", "--id", "id-b"}));
        const auto second = b.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")));
        QVERIFY(second);
        const QString renamed = second->value(QStringLiteral("name")).toString();
        qInfo("second host took the name \"%s\"", qPrintable(renamed));
        QVERIFY2(renamed != QStringLiteral("Twin") && renamed.startsWith(QStringLiteral("Twin")), qPrintable(renamed));

        // Both are on the link under their own names.
        const auto both = a.waitFor(resultsWith(QStringLiteral("id-b")));
        QVERIFY(both);
        QCOMPARE(resultWithId(*both, QStringLiteral("id-b"))->value(QStringLiteral("name")).toString(), renamed);
        QCOMPARE(resultWithId(*both, QStringLiteral("id-a"))->value(QStringLiteral("name")).toString(),
                 QStringLiteral("Twin"));
    }

    void daemonRestart_browserAndAdvertiserWaitThenRecover()
    {
        Probe a(QStringLiteral("a"), args({"--advertise", "Ay", "--id", "id-a", "--browse"}));
        Probe b(QStringLiteral("b"), args({"--advertise", "Bee", "--id", "id-b", "--browse"}));
        QVERIFY(b.waitFor(resultsWith(QStringLiteral("id-a"))));
        QVERIFY(a.waitFor(resultsWith(QStringLiteral("id-b"))));

        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}));
        QVERIFY2(b.waitForAll({isEvent(QStringLiteral("browser"), QStringLiteral("waiting")),
                               isEvent(QStringLiteral("advertiser"), QStringLiteral("waiting"))},
                              5000),
                 "browser or advertiser did not report the daemon's loss");
        QVERIFY2(a.waitFor(resultsWithout(QStringLiteral("id-b")), 5000), "the stopped daemon's service stayed");

        const qint64 restarted = b.now();
        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
        QVERIFY2(b.waitForAll({isEvent(QStringLiteral("browser"), QStringLiteral("ready")),
                               isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")),
                               resultsWith(QStringLiteral("id-a"))}),
                 "browser or advertiser did not come back, or the peer was not found again");
        qInfo("daemon start -> browser, advertiser and peer back: %lld ms", b.lastTime() - restarted);
        QVERIFY2(a.waitFor(resultsWith(QStringLiteral("id-b"))), "the other host did not see the advertisement again");
    }

    void start_noDaemon_waitsThenWorksWhenItStarts()
    {
        Probe a(QStringLiteral("a"), args({"--advertise", "Ay", "--id", "id-a"}));
        QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready"))));
        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}));

        Probe b(QStringLiteral("b"), args({"--browse"}));
        const auto waiting = b.waitFor(isEvent(QStringLiteral("browser"), QStringLiteral("waiting")));
        QVERIFY(waiting);
        QVERIFY(!waiting->value(QStringLiteral("error")).toString().isEmpty());

        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
        QVERIFY(b.waitFor(resultsWith(QStringLiteral("id-a"))));
    }

private:
    QString addrA_;
    QString addrB_;
};

QTEST_GUILESS_MAIN(AvahiDiscoveryTest)
#include "avahidiscovery_test.moc"
