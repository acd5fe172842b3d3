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

using namespace Qt::StringLiterals;

namespace {

// Path of the script that the helpers below run through bash. It is empty outside the lab, and
// initTestCase then skips the tests.
QString lab() {
    return qEnvironmentVariable("TW_TESTHOSTS");
}

// The lab runs with IPv6 (link-local) beside IPv4.
bool ipv6Lab() {
    return qEnvironmentVariable("TWO_HOSTS_IPV6") == QLatin1String("1");
}

// Asks the lab script for a host's address. If the script cannot start or prints nothing, the
// result is empty and initTestCase fails on it. Trimming removes the line end, since the tests
// compare the address exactly with what the probes report.
QString hostAddress(const QString& host) {
    QProcess p;
    p.start(QStringLiteral("bash"), {lab(), QStringLiteral("addr"), host});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// True only if the script ends by itself within 30 seconds with exit code 0. Its error output goes
// to the test's own, so the reason for a failure shows up in the log.
bool labCommand(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), QStringList{lab()} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// avahiprobe running inside one test host; its JSON lines are kept with their arrival times.
class Probe {
  public:
    Probe(const QString& host, const QStringList& args) {
        // The clock starts before the process, so arrival times include the start of bash and the
        // probe. Nothing here waits for the start: a probe that fails to start shows up as a
        // waitFor without a result.
        clock_.start();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("bash"), QStringList{lab(), QStringLiteral("exec"), host,
                                                           QStringLiteral(TW_AVAHI_PROBE)} +
                                                   args);
    }
    // Ends the probe in steps: close its input, wait up to 5 seconds, then kill it and wait again.
    // Waiting here keeps one test's probe from running on into the next test.
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel(); // end of input ends the probe
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

    // Adds the line end that closes the command. The bytes may still sit in QProcess's buffer when
    // this returns, so follow it with a waitFor on the same probe.
    void send(const QByteArray& command) { process_.write(command + '\n'); }
    // Only asks the process to end and does not wait, so a test can watch the effect on the other
    // host at once.
    void terminate() { process_.terminate(); }

    // Next line (after the ones already taken) that matches, within the bound.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& match,
                                       int ms = 15000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Lines already read come first, so they are looked at even when the time is used up
            // or the process has ended. A line that does not match is used up as well: a later
            // call cannot find it, so tests must wait for events in the order they arrive, or use
            // waitForAll.
            while (next_ < lines_.size()) {
                const QJsonObject o = lines_[next_].second;
                lastTime_ = lines_[next_].first;
                ++next_;
                if (match(o))
                    return o;
            }
            // The bound covers the whole call. With 15000 ms and 4000 already spent, the next read
            // may wait 11000 at most.
            const qint64 left = ms - timer.elapsed();
            if (left <= 0 || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            // Data may arrive without a complete line or without a match; the loop then goes round
            // again with the time that is left.
            if (process_.waitForReadyRead(static_cast<int>(left)))
                readLines();
        }
    }
    // Lines until each predicate has matched one of them, in any order.
    bool waitForAll(QList<std::function<bool(const QJsonObject&)>> matches, int ms = 15000) {
        // One timer for all predicates together, so the bound does not grow with their number.
        QElapsedTimer timer;
        timer.start();
        while (!matches.isEmpty()) {
            const qint64 left = ms - timer.elapsed();
            // The predicate accepts whatever comes, so this takes exactly the next line. At 0 ms
            // left it still hands out lines that were already read.
            const auto line = waitFor([](const QJsonObject&) { return true; },
                                      static_cast<int>(std::max<qint64>(left, 0)));
            if (!line)
                return false;
            // A line may satisfy several predicates at once, and all of those are dropped. The
            // list is the function's own copy, so the caller's is not changed.
            matches.removeIf([&](const auto& m) { return m(*line); });
        }
        return true;
    }
    // Arrival time of the last line waitFor looked at, in ms since the probe started.
    qint64 lastTime() const { return lastTime_; }
    // Uses the same clock as lastTime, so the two can be subtracted for one probe. Two probes have
    // different starting points, and their times must not be mixed.
    qint64 now() const { return clock_.elapsed(); }

  private:
    void readLines() {
        // Takes complete lines only; the start of an unfinished line stays in QProcess's buffer
        // until the rest arrives. Output that is not a JSON object is dropped. The time stored is
        // when the line is read here, which happens only inside waitFor, so a line that came while
        // the test was busy elsewhere gets a later time.
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine();
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject())
                lines_.append({clock_.elapsed(), doc.object()});
        }
    }

    QProcess process_;
    QElapsedTimer clock_;
    // Pairs of arrival time in ms and parsed line, in the order read. Entries are never removed;
    // next_ is the index of the first one not yet looked at.
    QList<std::pair<qint64, QJsonObject>> lines_;
    qsizetype next_ = 0;
    qint64 lastTime_ = 0;
};

// Builds a predicate for waitFor. An empty state means the state is not compared, as for "results"
// and "serving" lines.
auto isEvent(const QString& event, const QString& state = {}) {
    return [event, state](const QJsonObject& o) {
        return o.value(QStringLiteral("event")).toString() == event &&
               (state.isEmpty() || o.value(QStringLiteral("state")).toString() == state);
    };
}

// First entry of a results line whose TXT record carries this id, or nothing. Entries without a
// TXT record or id read as an empty string and so do not match a real id.
std::optional<QJsonObject> resultWithId(const QJsonObject& results, const QString& id) {
    for (const QJsonValue& v : results.value(QStringLiteral("results")).toArray()) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("txt")).toObject().value(QStringLiteral("id")).toString() == id)
            return r;
    }
    return std::nullopt;
}

// Adds the outcome of the comparison, 0 or 1, for each entry. Tests use it to notice a service
// listed twice, which resultWithId would hide by stopping at the first.
int countWithId(const QJsonObject& results, const QString& id) {
    int n = 0;
    for (const QJsonValue& v : results.value(QStringLiteral("results")).toArray())
        n += v.toObject()
                 .value(QStringLiteral("txt"))
                 .toObject()
                 .value(QStringLiteral("id"))
                 .toString() == id;
    return n;
}

auto resultsWith(const QString& id) {
    return [id](const QJsonObject& o) {
        return isEvent(QStringLiteral("results"))(o) && resultWithId(o, id);
    };
}
// Also matches a results line with no entries, so it proves a removal only after resultsWith has
// matched on the same probe. Without that, a line from before the service was found would pass.
auto resultsWithout(const QString& id) {
    return [id](const QJsonObject& o) {
        return isEvent(QStringLiteral("results"))(o) && !resultWithId(o, id);
    };
}

QStringList args(std::initializer_list<QString> list) {
    return QStringList(list);
}

} // namespace

class AvahiDiscoveryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // A skip in initTestCase makes QTest skip the whole class, so no other test runs without the
    // lab.
    void initTestCase() {
        if (lab().isEmpty())
            QSKIP("runs only inside the test hosts (tests/tools/in-testhosts.sh)");
        addrA_ = hostAddress(QStringLiteral("a"));
        addrB_ = hostAddress(QStringLiteral("b"));
        QVERIFY(!addrA_.isEmpty() && !addrB_.isEmpty());
    }

    // QTest calls this before each data row too, so both withdraw rows get their own names. The
    // first run has "Ay1" and "id-a1", the second "Ay2" and "id-a2".
    void init() {
        // Names and ids of their own per test: a daemon may still hold the last test's records
        // for the second that a goodbye leaves them.
        const QString n = QString::number(++run_);
        nameA_ = u"Ay"_s + n;
        nameB_ = u"Bee"_s + n;
        idA_ = u"id-a"_s + n;
        idB_ = u"id-b"_s + n;
        twin_ = u"Twin"_s + n;
    }

    // Also runs after tests that stopped nothing, so the script's start command must succeed for a
    // daemon that is already running.
    void cleanup() {
        // A test that stopped a daemon must not leave it stopped for the next one.
        QVERIFY(
            labCommand({QStringLiteral("avahi"), QStringLiteral("a"), QStringLiteral("start")}));
        QVERIFY(
            labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
    }

    void browse_serviceOnOtherHost_resolvedWithTxtAndReachable() {
        // b starts browsing before a's service exists, so the test sees the service appear and not
        // just an initial listing.
        Probe b(QStringLiteral("b"), args({u"--browse"_s, u"--advertise"_s, nameB_, u"--id"_s, idB_,
                                           u"--connect-id"_s, idA_}));
        QVERIFY(b.waitFor(isEvent(QStringLiteral("browser"), QStringLiteral("ready"))));
        // b's own service is in its results too, under its own id and address.
        const auto own = b.waitFor(resultsWith(idB_));
        QVERIFY(own);
        QCOMPARE(resultWithId(*own, idB_)->value(QStringLiteral("host")).toString(), addrB_);

        // Taken before a's probe starts, so the reported time includes starting that process.
        const qint64 published = b.now();
        Probe a(QStringLiteral("a"), args({u"--advertise"_s, nameA_, u"--id"_s, idA_}));
        const auto serving = a.waitFor(isEvent(QStringLiteral("serving")));
        QVERIFY(serving);
        // The probe reports its port at run time, and the result on b must carry this same number.
        const int port = serving->value(QStringLiteral("port")).toInt();

        const auto seen = b.waitFor(resultsWith(idA_));
        QVERIFY2(seen, "host b never saw host a's service");
        qInfo("publish -> resolved on the other host: %lld ms", b.lastTime() - published);
        const QJsonObject r = *resultWithId(*seen, idA_);
        QCOMPARE(r.value(QStringLiteral("name")).toString(), nameA_);
        QCOMPARE(r.value(QStringLiteral("type")).toString(), QStringLiteral("_twtest._tcp"));
        QCOMPARE(r.value(QStringLiteral("host")).toString(), addrA_);
        QCOMPARE(r.value(QStringLiteral("port")).toInt(), port);
        QVERIFY(r.value(QStringLiteral("interface")).toInt() > 0);
        QCOMPARE(r.value(QStringLiteral("txt")).toObject(),
                 QJsonObject({{QStringLiteral("id"), idA_}}));
        // Its own service still carries its own id: the two are told apart by id alone.
        QCOMPARE(resultWithId(*seen, idB_)->value(QStringLiteral("host")).toString(), addrB_);
        // Both ids were found above, so a sum of 2 means exactly one entry each; a service listed
        // for a second protocol or interface would give 3 or more.
        QCOMPARE(countWithId(*seen, idA_) + countWithId(*seen, idB_), 2);

        // Must come after the wait for a's result: waitFor would have used up a "connected" line
        // while looking for something later.
        const auto connected = b.waitFor(isEvent(QStringLiteral("connected")));
        QVERIFY(connected);
        // The reply names a's id, which shows that the resolved address and port lead to a's probe
        // and not to b's own service.
        QCOMPARE(connected->value(QStringLiteral("reply")).toString(), u"hello "_s + idA_);
    }

    void withdraw_advertiserGone_removalReportedWithinBound_data() {
        QTest::addColumn<bool>("byCancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("process ended") << false;
    }

    void withdraw_advertiserGone_removalReportedWithinBound() {
        QFETCH(bool, byCancel);
        Probe a(QStringLiteral("a"), args({u"--advertise"_s, nameA_, u"--id"_s, idA_}));
        QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready"))));
        Probe b(QStringLiteral("b"), args({u"--browse"_s}));
        // The service must be seen before it is withdrawn, because resultsWithout would otherwise
        // match a line from before it was found.
        QVERIFY(b.waitFor(resultsWith(idA_)));

        const qint64 withdrawn = b.now();
        if (byCancel) {
            a.send("cancel");
            QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("cancelled"))));
        } else {
            a.terminate();
        }
        // The bound is 5 seconds here, tighter than the default 15, and it is part of what is
        // tested.
        QVERIFY2(b.waitFor(resultsWithout(idA_), 5000), "removal not reported within 5 s");
        qInfo("withdrawal (%s) -> removal reported: %lld ms", byCancel ? "cancel" : "process ended",
              b.lastTime() - withdrawn);
    }

    void advertise_sameNameOnBothHosts_secondTakesAlternativeName() {
        Probe a(QStringLiteral("a"),
                args({u"--advertise"_s, twin_, u"--id"_s, idA_, u"--browse"_s}));
        // a must hold the name before b asks for it. If both started together, either host could
        // end up with the alternative name.
        const auto first =
            a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")));
        QVERIFY(first);
        QCOMPARE(first->value(QStringLiteral("name")).toString(), twin_);

        Probe b(QStringLiteral("b"), args({u"--advertise"_s, twin_, u"--id"_s, idB_}));
        const auto second =
            b.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")));
        QVERIFY(second);
        const QString renamed = second->value(QStringLiteral("name")).toString();
        qInfo("second host took the name \"%s\"", qPrintable(renamed));
        // Only the beginning is compared, since the test leaves the form of the added ending open.
        QVERIFY2(renamed != twin_ && renamed.startsWith(twin_), qPrintable(renamed));

        // Both are on the link under their own names.
        const auto both = a.waitFor(resultsWith(idB_));
        QVERIFY(both);
        QCOMPARE(resultWithId(*both, idB_)->value(QStringLiteral("name")).toString(), renamed);
        QCOMPARE(resultWithId(*both, idA_)->value(QStringLiteral("name")).toString(), twin_);
    }

    void daemonRestart_browserAndAdvertiserWaitThenRecover() {
        Probe a(QStringLiteral("a"),
                args({u"--advertise"_s, nameA_, u"--id"_s, idA_, u"--browse"_s}));
        Probe b(QStringLiteral("b"),
                args({u"--advertise"_s, nameB_, u"--id"_s, idB_, u"--browse"_s}));
        // Both directions must work first, so that the losses and recoveries below are real
        // changes.
        QVERIFY(b.waitFor(resultsWith(idA_)));
        QVERIFY(a.waitFor(resultsWith(idB_)));

        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}));
        // The browser and the advertiser may report in either order. Two waitFor calls in a row
        // would lose the second event if it came first.
        QVERIFY2(b.waitForAll({isEvent(QStringLiteral("browser"), QStringLiteral("waiting")),
                               isEvent(QStringLiteral("advertiser"), QStringLiteral("waiting"))},
                              5000),
                 "browser or advertiser did not report the daemon's loss");
        // a's daemon keeps running, so this shows the loss as another host sees it, while the
        // check above shows it on the host itself.
        QVERIFY2(a.waitFor(resultsWithout(idB_), 5000), "the stopped daemon's service stayed");

        const qint64 restarted = b.now();
        QVERIFY(
            labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
        QVERIFY2(b.waitForAll({isEvent(QStringLiteral("browser"), QStringLiteral("ready")),
                               isEvent(QStringLiteral("advertiser"), QStringLiteral("ready")),
                               resultsWith(idA_)}),
                 "browser or advertiser did not come back, or the peer was not found again");
        // lastTime belongs to the line that met the last open condition, so this is the time until
        // all three were back.
        qInfo("daemon start -> browser, advertiser and peer back: %lld ms",
              b.lastTime() - restarted);
        // Lines that a's probe wrote while the test was waiting on b are still unread, so a result
        // that came in meanwhile is found here.
        QVERIFY2(a.waitFor(resultsWith(idB_)),
                 "the other host did not see the advertisement again");
    }

    void start_noDaemon_waitsThenWorksWhenItStarts() {
        Probe a(QStringLiteral("a"), args({u"--advertise"_s, nameA_, u"--id"_s, idA_}));
        // The service is up before b's daemon stops, so b has something to find as soon as its
        // daemon starts.
        QVERIFY(a.waitFor(isEvent(QStringLiteral("advertiser"), QStringLiteral("ready"))));
        // Stopped before the probe starts, so the browser has to cope with a daemon that was never
        // there, unlike the restart test, where it loses one.
        QVERIFY(labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}));

        Probe b(QStringLiteral("b"), args({u"--browse"_s}));
        const auto waiting =
            b.waitFor(isEvent(QStringLiteral("browser"), QStringLiteral("waiting")));
        QVERIFY(waiting);
        QVERIFY(!waiting->value(QStringLiteral("error")).toString().isEmpty());

        QVERIFY(
            labCommand({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}));
        // The same probe must find the service; it is not started again after the daemon comes up.
        QVERIFY(b.waitFor(resultsWith(idA_)));
    }

    void browse_ipv6Lab_oneResultPerServiceWhenIPv4Preferred() {
        if (!ipv6Lab())
            QSKIP("needs the IPv6 lab (TWO_HOSTS_IPV6=1)");
        Probe a(QStringLiteral("a"), args({u"--advertise"_s, nameA_, u"--id"_s, idA_}));
        Probe all(QStringLiteral("b"), args({u"--browse"_s, u"--all-protocols"_s}));
        // Wait until b's daemon has the IPv6 resolution too, then look at a preferring browser.
        const QString id = idA_;
        const auto both = all.waitFor([id](const QJsonObject& o) {
            if (!isEvent(QStringLiteral("results"))(o))
                return false;
            int v4 = 0;
            int v6 = 0;
            for (const QJsonValue& v : o.value(QStringLiteral("results")).toArray()) {
                const QJsonObject r = v.toObject();
                // A colon in the host text marks an IPv6 address. The conditional picks which of
                // the two counters is incremented.
                if (r.value(QStringLiteral("txt"))
                        .toObject()
                        .value(QStringLiteral("id"))
                        .toString() == id)
                    (r.value(QStringLiteral("host")).toString().contains(QLatin1Char(':')) ? v6
                                                                                           : v4)++;
            }
            // Both families must be in the same results line, one entry each.
            return v4 == 1 && v6 == 1;
        });
        QVERIFY2(both, "no IPv4 and IPv6 result for the service");

        Probe preferring(QStringLiteral("b"), args({u"--browse"_s}));
        const auto seen = preferring.waitFor(resultsWith(idA_));
        QVERIFY(seen);
        // The first line that shows the service must already hold it just once, and the next check
        // requires that entry to be the IPv4 one.
        QCOMPARE(countWithId(*seen, idA_), 1);
        QCOMPARE(resultWithId(*seen, idA_)->value(QStringLiteral("host")).toString(), addrA_);
    }

    void browse_ipv6Lab_linkLocalResultCarriesScopeAndConnects() {
        if (!ipv6Lab())
            QSKIP("needs the IPv6 lab (TWO_HOSTS_IPV6=1)");
        Probe a(QStringLiteral("a"), args({u"--advertise"_s, nameA_, u"--id"_s, idA_}));
        // Browses for both families and connects to a's id over IPv6, so the "connected" line
        // below describes the IPv6 result.
        Probe b(QStringLiteral("b"), args({u"--browse"_s, u"--all-protocols"_s, u"--connect-id"_s,
                                           idA_, u"--connect-ipv6"_s}));
        const auto connected = b.waitFor(isEvent(QStringLiteral("connected")));
        QVERIFY2(connected, "no IPv6 result to connect to");
        const QString host = connected->value(QStringLiteral("host")).toString();
        qInfo("IPv6 result: %s %s", qPrintable(host),
              qPrintable(connected->value(QStringLiteral("error")).toString()));
        // A link-local address is valid only on one link, so it needs its interface after a '%',
        // as in fe80::1%eth0; without it a connection has no way to choose the link.
        QVERIFY2(host.startsWith(QStringLiteral("fe80:")) && host.contains(QLatin1Char('%')),
                 qPrintable(host));
        QCOMPARE(connected->value(QStringLiteral("reply")).toString(), u"hello "_s + idA_);
    }

  private:
    // The two addresses are set once in initTestCase. The names and ids below are set anew by
    // init, using run_ as their ending.
    QString addrA_;
    QString addrB_;
    int run_ = 0;
    QString nameA_;
    QString nameB_;
    QString idA_;
    QString idB_;
    QString twin_;
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AvahiDiscoveryTest)
#include "avahidiscovery_test.moc"
