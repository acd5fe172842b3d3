// What both Wayland clipboards serve of their own selection, through real pipes and the
// writers on the event loop: pastes before the bytes are fetched, pastes of a type not held,
// and pastes still waiting when the selection goes.
#include "platform/wayland/selectionsource.h"

#include <QObject>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 5000;

// One paste: the reader's end of a pipe, and the write end the source is handed.
class Paste {
  public:
    Paste() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~Paste() {
        if (read_ >= 0)
            ::close(read_);
        if (write_ >= 0)
            ::close(write_);
    }
    Paste(const Paste&) = delete;
    Paste& operator=(const Paste&) = delete;

    bool valid() const { return read_ >= 0; }
    int handOver() { return std::exchange(write_, -1); }
    // Takes what has come; true once the writing end is closed.
    bool ended() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else
                return n == 0;
        }
    }

    QByteArray bytes;

  private:
    int read_ = -1;
    int write_ = -1;
};

const QString png = u"image/png"_s;
const QString text = u"text/plain;charset=utf-8"_s;

QByteArray large() {
    // Beyond a pipe's buffer: the writer goes on from the event loop.
    QByteArray bytes(512 * 1024, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

// How a selection goes while a paste waits for its bytes.
enum class Gone { takenByAnother, replacedFromTheFetch, destroyed };

} // namespace

Q_DECLARE_METATYPE(Gone)

class TestSelectionSource : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // A type held is written whole, however large; one not held ends the paste empty.
    void requested_supplied_writesTheTypeOrEnds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("text") << text << "copied"_ba;
        QTest::newRow("large image") << png << large();
        QTest::newRow("type not held") << u"text/html"_s << QByteArray();
    }
    void requested_supplied_writesTheTypeOrEnds() {
        QFETCH(QString, type);
        QFETCH(QByteArray, expected);
        QObject writers;
        SelectionSource source(&writers, {{text, "copied"_ba}, {png, large()}});
        QCOMPARE(source.types(), (QStringList{png, text}));
        QVERIFY(!source.promised());
        Paste paste;
        QVERIFY(paste.valid());
        source.requested(type, paste.handOver());
        QTRY_VERIFY_WITH_TIMEOUT(paste.ended(), waitMs);
        QCOMPARE(paste.bytes, expected);
    }

    // Pastes before the bytes are here wait; the fetch starts once for all of them, and each
    // gets its type when they come, or ends empty when they never do.
    void requested_promised_fetchesOnceThenServesEvery_data() {
        QTest::addColumn<bool>("arrive");
        QTest::newRow("bytes arrive") << true;
        QTest::newRow("bytes never come") << false;
    }
    void requested_promised_fetchesOnceThenServesEvery() {
        QFETCH(bool, arrive);
        QObject writers;
        int fetches = 0;
        SelectionSource source(&writers, {png, text}, [&] { ++fetches; });
        QVERIFY(source.promised());
        Paste image;
        Paste words;
        QVERIFY(image.valid() && words.valid());
        source.requested(png, image.handOver());
        source.requested(text, words.handOver());
        QCOMPARE(fetches, 1);
        QVERIFY(source.held(text).isEmpty());
        QVERIFY(!image.ended() && !words.ended());

        const QByteArray bytes = large();
        source.supply(arrive ? std::optional<Clipboard::Content>({{png, bytes}, {text, "x"_ba}})
                             : std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(image.ended() && words.ended(), waitMs);
        QCOMPARE(image.bytes, arrive ? bytes : QByteArray());
        QCOMPARE(words.bytes, arrive ? "x"_ba : QByteArray());
        QCOMPARE(source.held(text), arrive ? "x"_ba : QByteArray());

        // A late answer to the same fetch changes nothing; later pastes are served at once.
        source.supply(Clipboard::Content{{text, "late"_ba}});
        Paste again;
        source.requested(text, again.handOver());
        QTRY_VERIFY_WITH_TIMEOUT(again.ended(), waitMs);
        QCOMPARE(again.bytes, arrive ? "x"_ba : QByteArray());
        QCOMPARE(fetches, 1);
    }

    // A paste still waiting when the selection goes ends empty at once rather than blocking
    // its reader: another program took the selection, this one set another (even from
    // within the fetch), or the clipboard closed.
    void requested_selectionGoesWhileWaiting_pasteEnds_data() {
        QTest::addColumn<Gone>("how");
        QTest::newRow("taken by another program") << Gone::takenByAnother;
        QTest::newRow("replaced from the fetch") << Gone::replacedFromTheFetch;
        QTest::newRow("source destroyed") << Gone::destroyed;
    }
    void requested_selectionGoesWhileWaiting_pasteEnds() {
        QFETCH(Gone, how);
        QObject writers;
        std::unique_ptr<SelectionSource> source;
        source = std::make_unique<SelectionSource>(&writers, QStringList{text}, [&] {
            if (how == Gone::replacedFromTheFetch)
                source = std::make_unique<SelectionSource>(&writers,
                                                           Clipboard::Content{{text, "newer"_ba}});
        });
        Paste paste;
        QVERIFY(paste.valid());
        source->requested(text, paste.handOver());
        switch (how) {
        case Gone::takenByAnother:
            source->dropWaiting();
            break;
        case Gone::replacedFromTheFetch:
            break;
        case Gone::destroyed:
            source.reset();
            break;
        }
        QVERIFY(paste.ended());
        QVERIFY(paste.bytes.isEmpty());
        if (how == Gone::replacedFromTheFetch)
            QCOMPARE(source->held(text), "newer"_ba);
    }
};

QTEST_GUILESS_MAIN(TestSelectionSource)
#include "tst_selectionsource.moc"
