#include "platform/net/reportqueue.h"

#include <QAbstractEventDispatcher>
#include <QtTest>

#include <memory>

using tw::ReportQueue;

// The queue's reports run on the event loop's own turns, with no timer: these are the turns
// where a missed report would stall until some unrelated event woke the loop.
class ReportQueueTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void runsAfterTheRaisingCallReturns();
    void raisedBeforeTheLoopBlocksStillRuns();
    void runsInALoopThatOnlyPolls();
    void longRunsYieldAndFinish();
    void aReportMayDestroyTheQueue();
};

void ReportQueueTest::runsAfterTheRaisingCallReturns() {
    ReportQueue queue([] { return false; });
    int ran = 0;
    queue.post([&ran] { ++ran; });
    QCOMPARE(ran, 0);
    QTRY_COMPARE_WITH_TIMEOUT(ran, 1, 5000);
}

void ReportQueueTest::raisedBeforeTheLoopBlocksStillRuns() {
    // Another object's about-to-block handler (an X connection handling what its round trips
    // queued) raises a report after the queue's own handler has run: the loop must not wait.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QVERIFY(dispatcher);
    ReportQueue queue([] { return false; });
    QEventLoop loop;
    bool ran = false;
    bool posted = false;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (posted)
            return;
        posted = true;
        queue.post([&] {
            ran = true;
            loop.quit();
        });
    });
    // Nothing else wakes the loop before this bound.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(posted);
    QVERIFY(ran);
}

void ReportQueueTest::runsInALoopThatOnlyPolls() {
    ReportQueue queue([] { return false; });
    int ran = 0;
    queue.post([&ran] { ++ran; });
    for (int i = 0; i < 100 && ran == 0; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(ran, 1);
}

void ReportQueueTest::longRunsYieldAndFinish() {
    ReportQueue queue([] { return false; });
    int ran = 0;
    constexpr int reports = 1000;
    for (int i = 0; i < reports; ++i)
        queue.post([&ran] { ++ran; });
    QTRY_COMPARE_WITH_TIMEOUT(ran, reports, 5000);
}

void ReportQueueTest::aReportMayDestroyTheQueue() {
    auto queue = std::make_unique<ReportQueue>([] { return false; });
    bool later = false;
    queue->post([&queue] { queue.reset(); });
    queue->post([&later] { later = true; });
    QTRY_VERIFY_WITH_TIMEOUT(!queue, 5000);
    QCoreApplication::processEvents();
    QVERIFY(!later);
}

QTEST_GUILESS_MAIN(ReportQueueTest)
#include "reportqueue_test.moc"
