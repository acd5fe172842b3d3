#include "platform/loop/fdwatch.h"

#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using tw::FdWatch;

// A descriptor's watch on the event loop: called back for what is watched, and only for that.
class FdWatchTest : public QObject {
    Q_OBJECT

    int fds_[2] = {-1, -1};

  private Q_SLOTS:
    void init() { QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_) == 0); }
    void cleanup() {
        for (int& fd : fds_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }

    void readableAndWritableAsWatched() {
        int reads = 0;
        int writes = 0;
        FdWatch watch(
            fds_[0],
            [&] {
                char buf[64];
                while (::read(fds_[0], buf, sizeof buf) > 0) {
                }
                ++reads;
            },
            [&] { ++writes; });
        // Nothing watched: a socket with room to write is not reported.
        QCoreApplication::processEvents();
        QCOMPARE(writes, 0);
        watch.watch(false, true);
        QTRY_VERIFY_WITH_TIMEOUT(writes > 0, 5000);
        watch.watch(true, false);
        const int writesBefore = writes;
        QCOMPARE(::write(fds_[1], "x", 1), 1);
        QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 5000);
        QCOMPARE(writes, writesBefore);
        // Read, then not watched: data that comes now waits.
        watch.watch(false, false);
        QCOMPARE(::write(fds_[1], "y", 1), 1);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(reads, 1);
        watch.watch(true, false);
        QTRY_COMPARE_WITH_TIMEOUT(reads, 2, 5000);
    }

    void hangUpIsReadableOnly() {
        bool woke = false;
        bool wrote = false;
        FdWatch watch(
            fds_[0], [&] { woke = true; }, [&] { wrote = true; });
        watch.watch(true, false);
        ::close(fds_[1]);
        fds_[1] = -1;
        QTRY_VERIFY_WITH_TIMEOUT(woke, 5000);
        QVERIFY(!wrote);
    }

    void aCallBackMayDestroyTheWatch() {
        std::unique_ptr<FdWatch> watch;
        watch = std::make_unique<FdWatch>(
            fds_[0], [&] { watch.reset(); }, [&] { QFAIL("called after its watch was gone"); });
        watch->watch(true, true);
        QCOMPARE(::write(fds_[1], "x", 1), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!watch, 5000);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(FdWatchTest)
#include "fdwatch_test.moc"
