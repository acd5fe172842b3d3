/*
 * Checks how advertisers and browsers made by the same FakeDiscovery see each other. Each test
 * builds its own FakeDiscovery, which is the state its advertisers and browsers share. Names are
 * settled inside start(), but reports and states may arrive later through the event loop, so the
 * tests wait for them with QTRY_COMPARE. Many checks count reports, because a change has to bring
 * one complete new set and not a difference.
 */
#include "fakediscovery.h"

#include <QtTest>

using namespace tw;

namespace {

// Two types, so that tests can show that names and results of one do not leak into the other.
const QString type = QStringLiteral("_twinhollow._tcp");
const QString pairType = QStringLiteral("_twinhollow-pair._tcp");

QMap<QString, QString> idTxt(const QString& id) {
    return {{QStringLiteral("id"), id}};
}

// Records what one browser delivers. Both handlers capture this, so a probe must stay where it was
// constructed: after a move they would still write to the old object. The constructor sets them
// but does not start the browser, which lets a test choose the moment.
struct BrowserProbe {
    std::unique_ptr<ServiceBrowser> browser;
    QList<QList<BrowseResult>> reports;
    QList<ServiceBrowser::State> states;

    BrowserProbe(FakeDiscovery& discovery, const QString& t) : browser(discovery.browser(t)) {
        browser->setResultsHandler([this](const QList<BrowseResult>& r) { reports << r; });
        browser->setStateHandler(
            [this](ServiceBrowser::State s, const std::optional<NetError>&) { states << s; });
    }
    // Empty both when no report has come and when the last one held nothing, so tests check
    // reports.size() first where the difference matters.
    QList<BrowseResult> last() const {
        return reports.isEmpty() ? QList<BrowseResult>() : reports.last();
    }
};

} // namespace

class FakeDiscoveryTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void browse_advertisedService_isReportedLaterWithLoopbackEndpoint();
    void advertise_sameNameAndType_isRenamed();
    void browse_everyChange_deliversCompleteSet();
    void inject_rawResults_reachBrowsersUntilRemoved();
    void fail_browserAndAdvertiser_reportTheState();
};

void FakeDiscoveryTest::browse_advertisedService_isReportedLaterWithLoopbackEndpoint() {
    FakeDiscovery discovery;
    auto advertiser =
        discovery.advertiser(QStringLiteral("Desk"), type, 40123, idTxt(QStringLiteral("A")));
    QList<ServiceAdvertiser::State> states;
    advertiser->setStateHandler(
        [&](ServiceAdvertiser::State s, const std::optional<NetError>&) { states << s; });
    // Started before the browsers exist, so the service has to appear in the first report and not
    // as a later change.
    advertiser->start();
    BrowserProbe probe(discovery, type);
    BrowserProbe other(discovery, pairType);
    probe.browser->start();
    other.browser->start();
    QVERIFY(probe.reports.isEmpty()); // never from inside start()
    QTRY_COMPARE(probe.reports.size(), 1);
    const BrowseResult expected{
        Endpoint{QStringLiteral("Desk"), type, QStringLiteral("127.0.0.1"), 40123, -1},
        idTxt(QStringLiteral("A"))};
    QCOMPARE(probe.last(), (QList<BrowseResult>{expected}));
    QCOMPARE(states, (QList<ServiceAdvertiser::State>{ServiceAdvertiser::State::ready}));
    QCOMPARE(probe.states, (QList<ServiceBrowser::State>{ServiceBrowser::State::ready}));
    // A browser whose type has no services still gets a first report, an empty one. Waiting for it
    // proves that the service was left out and not merely late.
    QTRY_COMPARE(other.reports.size(), 1);
    QVERIFY(other.last().isEmpty());
}

void FakeDiscoveryTest::advertise_sameNameAndType_isRenamed() {
    FakeDiscovery discovery;
    auto first = discovery.advertiser(QStringLiteral("Desk"), type, 1, {});
    auto second = discovery.advertiser(QStringLiteral("Desk"), type, 2, {});
    auto third = discovery.advertiser(QStringLiteral("Desk"), type, 3, {});
    auto pairing = discovery.advertiser(QStringLiteral("Desk"), pairType, 4, {});
    first->start();
    second->start();
    third->start();
    pairing->start();
    // Compared straight after start() with no event loop in between, so the final name must be
    // known when start() returns. The number counts up within one type: the second "Desk" becomes
    // "Desk #2", the third "Desk #3", while the one of the pairing type keeps its name.
    QCOMPARE(first->name(), QStringLiteral("Desk"));
    QCOMPARE(second->name(), QStringLiteral("Desk #2"));
    QCOMPARE(third->name(), QStringLiteral("Desk #3"));
    QCOMPARE(pairing->name(), QStringLiteral("Desk"));
    // A freed name is taken again by the next one to start.
    second.reset();
    auto fourth = discovery.advertiser(QStringLiteral("Desk"), type, 5, {});
    fourth->start();
    QCOMPARE(fourth->name(), QStringLiteral("Desk #2"));
    // First, third and fourth are left; the destroyed second and the pairing advertiser of the
    // other type do not count.
    QCOMPARE(discovery.advertiserCount(type), 3);
}

void FakeDiscoveryTest::browse_everyChange_deliversCompleteSet() {
    FakeDiscovery discovery;
    BrowserProbe probe(discovery, type);
    probe.browser->start();
    QTRY_COMPARE(probe.reports.size(), 1);
    QVERIFY(probe.last().isEmpty());

    auto a = discovery.advertiser(QStringLiteral("A"), type, 1, idTxt(QStringLiteral("a")));
    auto b = discovery.advertiser(QStringLiteral("B"), type, 2, idTxt(QStringLiteral("b")));
    a->start();
    b->start();
    // Three reports are the empty first one, one for A and one for B. Both start without the event
    // loop running in between, yet their changes must not be merged into one report.
    QTRY_COMPARE(probe.reports.size(), 3);
    QCOMPARE(probe.reports.at(1).size(), 1);
    QCOMPARE(probe.last().size(), 2);

    // Withdrawal is tested both ways: cancel() on a living advertiser here, and destruction of a
    // started one below.
    a->cancel();
    QTRY_COMPARE(probe.reports.size(), 4);
    QCOMPARE(probe.last().size(), 1);
    QCOMPARE(probe.last().first().endpoint.name, QStringLiteral("B"));
    b.reset();
    QTRY_COMPARE(probe.reports.size(), 5);
    QVERIFY(probe.last().isEmpty());

    probe.browser->cancel();
    auto c = discovery.advertiser(QStringLiteral("C"), type, 3, {});
    c->start();
    // Gives a queued report the chance to arrive, so that the unchanged count of 5 means
    // something.
    QCoreApplication::processEvents();
    QCOMPARE(probe.reports.size(), 5);
    QTRY_COMPARE(probe.states.last(), ServiceBrowser::State::cancelled);
}

void FakeDiscoveryTest::inject_rawResults_reachBrowsersUntilRemoved() {
    FakeDiscovery discovery;
    BrowserProbe probe(discovery, type);
    probe.browser->start();
    // Injected results can have shapes that idTxt never makes: no TXT at all, and a TXT without an
    // id.
    const BrowseResult noTxt{
        Endpoint{QStringLiteral("Bare"), type, QStringLiteral("127.0.0.1"), 9, -1}, std::nullopt};
    const BrowseResult noId{
        Endpoint{QStringLiteral("Other"), type, QStringLiteral("127.0.0.1"), 10, -1},
        QMap<QString, QString>{{QStringLiteral("name"), QStringLiteral("x")}}};
    // The returned number is the handle for removeResult. The count of 3 below is the first report
    // plus one for each injection.
    const int bare = discovery.injectResult(noTxt);
    discovery.injectResult(noId);
    QTRY_COMPARE(probe.reports.size(), 3);
    QCOMPARE(probe.last(), (QList<BrowseResult>{noTxt, noId}));
    discovery.removeResult(bare);
    QTRY_COMPARE(probe.reports.size(), 4);
    QCOMPARE(probe.last(), (QList<BrowseResult>{noId}));
}

void FakeDiscoveryTest::fail_browserAndAdvertiser_reportTheState() {
    FakeDiscovery discovery;
    const NetError error{-1, QStringLiteral("The daemon went away")};
    BrowserProbe probe(discovery, type);
    probe.browser->start();
    QTRY_COMPARE(probe.reports.size(), 1);
    discovery.failBrowsers(type, ServiceBrowser::State::failed, error);
    QTRY_COMPARE(probe.states.last(), ServiceBrowser::State::failed);
    // A failed browser is dropped from the discovery, so the advertiser started next must leave
    // its report count at 1.
    QCOMPARE(discovery.browserCount(type), 0);
    auto late = discovery.advertiser(QStringLiteral("Late"), type, 1, {});
    late->start();
    QCoreApplication::processEvents();
    QCOMPARE(probe.reports.size(), 1);

    // Armed before the advertiser starts, and it affects one advertiser of this type.
    discovery.failNextAdvertiser(type, error);
    auto refused = discovery.advertiser(QStringLiteral("Refused"), type, 2, {});
    std::optional<NetError> seen;
    refused->setStateHandler([&](ServiceAdvertiser::State s, const std::optional<NetError>& e) {
        if (s == ServiceAdvertiser::State::failed)
            seen = e;
    });
    refused->start();
    QTRY_COMPARE(seen, std::optional<NetError>(error));
    // The one result is "Late"; the refused advertiser must leave nothing behind.
    QCOMPARE(discovery.results(type).size(), 1);

    discovery.failNextBrowser(type, error);
    BrowserProbe second(discovery, type);
    second.browser->start();
    // The list must hold failed alone, so the browser may not pass through ready first.
    QTRY_COMPARE(second.states, (QList<ServiceBrowser::State>{ServiceBrowser::State::failed}));
    QVERIFY(second.reports.isEmpty());
}

QTEST_GUILESS_MAIN(FakeDiscoveryTest)
#include "fakediscovery_test.moc"
