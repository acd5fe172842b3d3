#include "fakeclipboard.h"

#include "app/clipboardsync.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tw;
using Selection = msg::ClipboardSelection;

namespace {

// An upper limit only: the waiting macros return as soon as the condition holds.
constexpr int bound = 5000; // ms

// Filler that shows up misplaced pieces. The pattern repeats every 256 bytes, and 1000-byte pieces
// do not line up with that, so the 25 pieces of the 25000-byte image all differ and swapping two
// changes the result. The size must be at least 8, or putting in the signature would lengthen the
// array.
QByteArray pngLike(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// One machine: its clipboard and its side of the sync, sending into the other's queue.
struct Machine {
    FakeClipboard clipboard;
    std::unique_ptr<ClipboardSync> sync;
    // Not owned. The send callback follows it without a check, so both directions are set before
    // anything is offered or handled.
    Machine* peer = nullptr;
    // Filled at the moment of sending, before delivery, so a test can check what was sent without
    // turning the event loop.
    QList<Message> sent;
    QStringList notices;
    bool connected = true;

    explicit Machine(ClipboardSync::Limits limits) {
        sync = std::make_unique<ClipboardSync>(
            clipboard,
            [this](const Message& message) {
                if (!connected)
                    return false;
                sent.append(message);
                // Delivered later, as a connection would.
                QTimer::singleShot(0, peer->sync.get(),
                                   [target = peer, message] { target->sync->handle(message); });
                return true;
            },
            [] { return std::uint64_t{0}; }, limits);
        QObject::connect(sync.get(), &ClipboardSync::offerRefused, sync.get(),
                         [this](const QString& text) { notices.append(text); });
    }
    int count(std::size_t index) const {
        int n = 0;
        for (const Message& m : sent)
            n += m.index() == index ? 1 : 0;
        return n;
    }
};

// The sizes in the tests are chosen around these numbers: 25000 bytes make 25 pieces, 1000 * 1000
// bytes still fit under 1048576, and 1024 * 1024 + 1 is one byte too many.
ClipboardSync::Limits smallLimits() {
    ClipboardSync::Limits limits;
    limits.maxBytes = 1024 * 1024;
    limits.chunkBytes = 1000;
    return limits;
}

const std::size_t offerIndex = Message(msg::ClipboardOffer{}).index();
const std::size_t chunkIndex = Message(msg::ClipboardChunk{}).index();
const std::size_t refuseIndex = Message(msg::ClipboardRefuse{}).index();
const std::size_t fetchIndex = Message(msg::ClipboardFetch{}).index();

} // namespace

// QTest needs these types registered to carry them in data columns and hand them back through
// QFETCH.
Q_DECLARE_METATYPE(tw::Clipboard::Content)
Q_DECLARE_METATYPE(tw::msg::ClipboardChunk)

class TestClipboardSync : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void offer_shareableContent_otherSideTakesExactBytes_data() {
        QTest::addColumn<Clipboard::Content>("held");
        QTest::addColumn<Clipboard::Content>("taken");
        // Holds two-byte and four-byte UTF-8 sequences, so a detour through a narrower encoding
        // would change the bytes.
        const QByteArray text = QByteArrayLiteral("gr\xc3\xbc\xc3\x9f dich \xf0\x9f\x98\x80");
        const QByteArray html = QByteArrayLiteral("<b>bold</b> and <i>more</i>");
        const QByteArray png = pngLike(25000); // 25 pieces
        QTest::newRow("plain text") << Clipboard::Content{{ClipboardSync::typeText, text}}
                                    << Clipboard::Content{{ClipboardSync::typeText, text}};
        QTest::newRow("HTML with its text")
            << Clipboard::Content{{ClipboardSync::typeHtml, html},
                                  {ClipboardSync::typeText, QByteArrayLiteral("bold and more")}}
            << Clipboard::Content{{ClipboardSync::typeHtml, html},
                                  {ClipboardSync::typeText, QByteArrayLiteral("bold and more")}};
        QTest::newRow("PNG image, many pieces")
            << Clipboard::Content{{ClipboardSync::typePng, png}}
            << Clipboard::Content{{ClipboardSync::typePng, png}};
        QTest::newRow("other types stay behind")
            << Clipboard::Content{{ClipboardSync::typeText, text},
                                  {QStringLiteral("text/uri-list"), QByteArrayLiteral("file:///x")},
                                  {QStringLiteral("TIMESTAMP"), QByteArrayLiteral("1")}}
            << Clipboard::Content{{ClipboardSync::typeText, text}};
        // A type with no bytes has to arrive as an empty entry: it may neither vanish nor hold up
        // the text beside it.
        QTest::newRow("an empty type among others")
            << Clipboard::Content{{ClipboardSync::typeHtml, QByteArray()},
                                  {ClipboardSync::typeText, text}}
            << Clipboard::Content{{ClipboardSync::typeHtml, QByteArray()},
                                  {ClipboardSync::typeText, text}};
    }
    void offer_shareableContent_otherSideTakesExactBytes() {
        QFETCH(Clipboard::Content, held);
        QFETCH(Clipboard::Content, taken);
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.clipboard.clipboard = held;
        // Different from every row's content, so a match below can only come from the transfer.
        b.clipboard.clipboard = {{ClipboardSync::typeText, QByteArrayLiteral("old")}};

        a.sync->offer();
        // One write even for several types: HTML and its text must land together, not as two
        // successive contents.
        QTRY_COMPARE_WITH_TIMEOUT(b.clipboard.writes, 1, bound);
        QCOMPARE(b.clipboard.clipboard, taken);
        QVERIFY(a.notices.isEmpty());
        QCOMPARE(a.count(offerIndex), 1);
        // Every piece stays within the limit and far below the frame limit.
        for (const Message& m : a.sent) {
            if (const auto* chunk = std::get_if<msg::ClipboardChunk>(&m))
                QVERIFY(chunk->data.size() <= 1000);
        }
        // The primary selection stays where it is unless it is turned on.
        QCOMPARE(b.clipboard.primary, Clipboard::Content{});
    }

    void offer_notShared_nothingTaken_data() {
        QTest::addColumn<Clipboard::Content>("held");
        QTest::addColumn<bool>("sharing");
        // Secret, switched off and empty content stays behind silently; only an unknown type or an
        // excess size is reported to the user.
        QTest::addColumn<QString>("notice"); // on the offering machine; empty: none
        const QByteArray password = QByteArrayLiteral("hunter2");
        QTest::newRow("marked secret by KDE's hint")
            << Clipboard::Content{{ClipboardSync::typeText, password},
                                  {QStringLiteral("x-kde-passwordManagerHint"),
                                   QByteArrayLiteral("secret")}}
            << true << QString();
        // Here the mark's presence alone counts, even with no data. KDE's hint, by contrast,
        // depends on its value, as offer_hintNotSecret_shared shows.
        QTest::newRow("concealed type mark")
            << Clipboard::Content{{ClipboardSync::typeText, password},
                                  {QStringLiteral("application/x-nspasteboard-concealed-type"),
                                   QByteArray()}}
            << true << QString();
        QTest::newRow("sharing off")
            << Clipboard::Content{{ClipboardSync::typeText, password}} << false << QString();
        QTest::newRow("empty clipboard") << Clipboard::Content{} << true << QString();
        QTest::newRow("only unknown types")
            << Clipboard::Content{{QStringLiteral("text/uri-list"), QByteArrayLiteral("file:///x")}}
            << true << ClipboardSync::noticeUnknownType;
        QTest::newRow("too large")
            << Clipboard::Content{{ClipboardSync::typePng, pngLike(1024 * 1024 + 1)}} << true
            << ClipboardSync::noticeTooLarge;
    }
    void offer_notShared_nothingTaken() {
        QFETCH(Clipboard::Content, held);
        QFETCH(bool, sharing);
        QFETCH(QString, notice);
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.clipboard.clipboard = held;
        a.sync->setSharing(sharing);

        a.sync->offer();
        QCoreApplication::processEvents();
        QVERIFY(a.sent.isEmpty());
        QCOMPARE(b.clipboard.writes, 0);
        // An empty column means no notice at all, which differs from a list holding one empty
        // string.
        QCOMPARE(a.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    }

    void offer_hintNotSecret_shared() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.clipboard.clipboard = {
            {ClipboardSync::typeText, QByteArrayLiteral("x")},
            {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("other")}};
        a.sync->offer();
        QTRY_COMPARE_WITH_TIMEOUT(b.clipboard.writes, 1, bound);
    }

    void receive_tooLargeForReceiver_refusedAndOffererTold() {
        // The offerer allows more than the receiver, as a later version might.
        ClipboardSync::Limits generous = smallLimits();
        // The offer of 1048577 bytes passes the sender's 4 MiB limit but exceeds the receiver's
        // 1048576, so the refusal has to come from the receiving side.
        generous.maxBytes = 4 * 1024 * 1024;
        Machine a(generous), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.clipboard.clipboard = {{ClipboardSync::typePng, pngLike(1024 * 1024 + 1)}};
        a.sync->offer();
        // Waits for the whole round trip: the offer reaches b, b's refusal comes back, and a turns
        // it into a notice.
        QTRY_COMPARE_WITH_TIMEOUT(a.notices, QStringList{ClipboardSync::noticeTooLarge}, bound);
        QCOMPARE(b.sent.size(), 1);
        QCOMPARE(b.count(refuseIndex), 1);
        // The refusal rests on the size stated in the offer, before any content has travelled.
        QCOMPARE(a.count(chunkIndex), 0);
        QCOMPARE(b.clipboard.writes, 0);
    }

    void receive_unknownType_refused() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        // One unknown type refuses the whole offer, even beside plain text. An offering side
        // leaves such types out itself, so the offer is handed in directly. The refusal must carry
        // the offer's number, 9.
        b.sync->handle(msg::ClipboardOffer{
            9,
            Selection::clipboard,
            {{ClipboardSync::typeText, 3}, {QStringLiteral("application/x-thing"), 3}}});
        QCOMPARE(b.sent,
                 (QList<Message>{msg::ClipboardRefuse{9, msg::ClipboardRefusal::unknownType}}));
        QCOMPARE(b.clipboard.writes, 0);
    }

    void receive_piecesOutOfOrderOrBeyondSize_transferDropped_data() {
        QTest::addColumn<msg::ClipboardChunk>("chunk");
        // Starts at 1 and ends at 4, exactly the offered size, so only the missing first byte is
        // wrong.
        QTest::newRow("gap") << msg::ClipboardChunk{1, ClipboardSync::typeText, 1,
                                                    QByteArrayLiteral("bcd")};
        // Five bytes where four were offered.
        QTest::newRow("beyond the offered size")
            << msg::ClipboardChunk{1, ClipboardSync::typeText, 0, QByteArrayLiteral("abcde")};
        QTest::newRow("type not offered")
            << msg::ClipboardChunk{1, ClipboardSync::typeHtml, 0, QByteArrayLiteral("abcd")};
        QTest::newRow("empty piece")
            << msg::ClipboardChunk{1, ClipboardSync::typeText, 0, QByteArray()};
    }
    // The offer announces four bytes of text, then one bad piece arrives. The piece sent after it
    // would complete the transfer by itself, so the absence of a write shows that the transfer was
    // dropped and the bad piece not merely skipped.
    void receive_piecesOutOfOrderOrBeyondSize_transferDropped() {
        QFETCH(msg::ClipboardChunk, chunk);
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        b.sync->handle(
            msg::ClipboardOffer{1, Selection::clipboard, {{ClipboardSync::typeText, 4}}});
        b.sync->handle(chunk);
        // The rest of the right bytes no longer completes anything.
        b.sync->handle(
            msg::ClipboardChunk{1, ClipboardSync::typeText, 0, QByteArrayLiteral("abcd")});
        QCOMPARE(b.clipboard.writes, 0);
    }

    void primary_turnedOn_travelsBesideClipboard() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.sync->setPrimary(true);
        b.sync->setPrimary(true);
        a.clipboard.clipboard = {{ClipboardSync::typeText, QByteArrayLiteral("copied")}};
        a.clipboard.primary = {{ClipboardSync::typeText, QByteArrayLiteral("selected")}};
        a.sync->offer();
        // One write for each selection. Their contents differ, so a mix-up between the two would
        // fail the comparisons below.
        QTRY_COMPARE_WITH_TIMEOUT(b.clipboard.writes, 2, bound);
        QCOMPARE(b.clipboard.clipboard, a.clipboard.clipboard);
        QCOMPARE(b.clipboard.primary, a.clipboard.primary);
    }

    void receive_sharingOff_answersNothing() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        b.sync->setSharing(false);
        a.clipboard.clipboard = {{ClipboardSync::typeText, QByteArrayLiteral("x")}};
        a.sync->offer();
        // Shows that the offer really went out; otherwise the receiver's silence would prove
        // nothing.
        QCOMPARE(a.count(offerIndex), 1);
        QTest::qWait(50); // nothing is expected to arrive; give the queue a few turns
        QVERIFY(b.sent.isEmpty());
        QCOMPARE(b.clipboard.writes, 0);
    }

    // Past the eager size, a desktop that can hold a paste gets the types at once and the
    // bytes only when a program pastes; smaller items, or a desktop that cannot, at once.
    void receive_largeOffer_promisedAndFetchedWhenPasted_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("canPromise");
        QTest::addColumn<bool>("promised");
        QTest::newRow("small, taken at once") << qsizetype{200 * 1024} << true << false;
        QTest::newRow("large, fetched when pasted") << qsizetype{600 * 1024} << true << true;
        QTest::newRow("large, desktop cannot wait") << qsizetype{600 * 1024} << false << false;
    }
    void receive_largeOffer_promisedAndFetchedWhenPasted() {
        QFETCH(qsizetype, size);
        QFETCH(bool, canPromise);
        QFETCH(bool, promised);
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        b.clipboard.canPromise = canPromise;
        const Clipboard::Content held{{ClipboardSync::typePng, pngLike(size)},
                                      {ClipboardSync::typeText, QByteArrayLiteral("caption")}};
        a.clipboard.clipboard = held;
        a.sync->offer();
        if (promised) {
            QTRY_VERIFY_WITH_TIMEOUT(b.clipboard.promised(Selection::clipboard), bound);
            QCOMPARE(b.clipboard.types(Selection::clipboard),
                     (QStringList{ClipboardSync::typePng, ClipboardSync::typeText}));
            QCOMPARE(b.count(fetchIndex), 0);
            b.clipboard.paste(Selection::clipboard);
        }
        QTRY_COMPARE_WITH_TIMEOUT(b.clipboard.clipboard, held, bound);
        QCOMPARE(b.clipboard.writes, promised ? 0 : 1);
        QCOMPARE(b.clipboard.promised(Selection::clipboard), promised);
    }

    // The link drops before the paste: the peer has forgotten its offer, so the paste gets
    // nothing; and what came from the peer is not offered back to it.
    void reset_promisedBeforePaste_pasteGetsNothingAndNothingOfferedBack() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        b.clipboard.canPromise = true;
        a.clipboard.clipboard = {{ClipboardSync::typePng, pngLike(600 * 1024)}};
        a.sync->offer();
        QTRY_VERIFY_WITH_TIMEOUT(b.clipboard.promised(Selection::clipboard), bound);
        b.sync->offer();
        QCOMPARE(b.count(offerIndex), 0);
        QCOMPARE(b.clipboard.reads, 0);
        a.sync->reset();
        b.sync->reset();
        QVERIFY(b.clipboard.suppliedNothing);
        QCOMPARE(a.count(chunkIndex), 0);
    }

    void reset_midTransfer_nothingTakenAndNoMorePieces() {
        Machine a(smallLimits()), b(smallLimits());
        a.peer = &b;
        b.peer = &a;
        a.clipboard.clipboard = {{ClipboardSync::typePng, pngLike(1000 * 1000)}};
        a.sync->offer();
        // A thousand pieces, one per turn: stop a few turns in.
        QDeadlineTimer deadline(bound);
        while (a.count(chunkIndex) < 3 && !deadline.hasExpired())
            QCoreApplication::processEvents();
        // Fails if the loop ended by its deadline, since the reset would then not fall in the
        // middle of a transfer.
        QVERIFY(a.count(chunkIndex) >= 3);
        a.sync->reset();
        // Pieces queued before the resets can still be delivered to b afterwards, and they must
        // not lead to a write either.
        b.sync->reset();
        // Taken after both resets, so any piece sent during the wait shows up as a difference.
        const int pieces = a.count(chunkIndex);
        QTest::qWait(50);
        QCOMPARE(b.clipboard.writes, 0);
        QCOMPARE(a.count(chunkIndex), pieces);
    }
};

// The fake clipboard needs no GUI application, but the timers that deliver messages do need the
// core event loop.
QTEST_GUILESS_MAIN(TestClipboardSync)
#include "tst_clipboardsync.moc"
