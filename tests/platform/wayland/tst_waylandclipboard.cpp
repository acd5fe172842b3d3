// The data-control clipboard against real headless sways: wl-copy and wl-paste are the
// programs that copy and paste, and two sways stand for two machines whose ClipboardSyncs
// talk through an in-memory link.
#include "clipboardownerprocess.h"
#include "swaysession.h"
#include "wlcopy.h"
#include "wlpaste.h"

#include "app/clipboardsync.h"
#include "platform/wayland/waylandclipboard.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace tw;
using Selection = msg::ClipboardSelection;

Q_DECLARE_METATYPE(Selection)

namespace {

constexpr int waitMs = 10000;

QByteArray pngLike(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
}

const QString text = QStringLiteral("text/plain");
const QString html = QStringLiteral("text/html");
const QString png = QStringLiteral("image/png");

QStringList selectionFlag(Selection selection) {
    switch (selection) {
    case Selection::clipboard:
        return {};
    case Selection::primary:
        return {QStringLiteral("--primary")};
    }
    return {};
}

WlPaste paste(const SwaySession& sway, const QStringList& arguments) {
    return WlPaste::run(sway.clientEnvironment(), arguments);
}

// A machine: a sway, this program's clipboard on it, and its side of the sync.
struct Machine {
    SwaySession sway;
    std::unique_ptr<WaylandClipboard> clipboard;
    std::unique_ptr<ClipboardSync> sync;
    Machine* peer = nullptr;
    QList<Message> sent;

    bool start(QString* error) {
        if (!sway.start("output HEADLESS-1 resolution 1280x720\nxwayland disable\n", error))
            return false;
        clipboard = WaylandClipboard::open(QFile::encodeName(sway.waylandSocket()));
        if (!clipboard) {
            *error = QStringLiteral("no data-control on sway");
            return false;
        }
        sync = std::make_unique<ClipboardSync>(
            *clipboard,
            [this](const Message& message) {
                sent.append(message);
                QTimer::singleShot(0, peer->sync.get(),
                                   [target = peer, message] { target->sync->handle(message); });
                return true;
            },
            [] { return std::uint64_t{0}; });
        return true;
    }
    bool sentAny(std::size_t index) const {
        return std::any_of(sent.begin(), sent.end(),
                           [index](const Message& m) { return m.index() == index; });
    }
};

// Waits until every message posted so far between the machines has been handled.
bool settled() {
    bool done = false;
    QTimer::singleShot(0, [&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, waitMs);
}

bool holds(WaylandClipboard& clipboard, Selection selection, const QString& type) {
    return QTest::qWaitFor(
        [&] {
            clipboard.roundtrip();
            return clipboard.types(selection).contains(type);
        },
        waitMs);
}

} // namespace

class TstWaylandClipboard : public QObject {
    Q_OBJECT

  private:
    Machine a_;
    Machine b_;

    static void items() {
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << Selection::clipboard << text
                              << QByteArray("Grüße, \xF0\x9F\x90\x88 and a tab\there");
        QTest::newRow("html") << Selection::clipboard << html
                              << QByteArray("<p>Hello <b>there</b></p>");
        QTest::newRow("png 3 MB") << Selection::clipboard << png << pngLike(3 * 1024 * 1024);
        QTest::newRow("primary text") << Selection::primary << text << QByteArray("selected");
    }

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        QString error;
        QVERIFY2(a_.start(&error), qPrintable(error));
        QVERIFY2(b_.start(&error), qPrintable(error));
        a_.peer = &b_;
        b_.peer = &a_;
    }

    // Each case starts with both selections of both machines holding nothing that travels.
    void init() {
        QVERIFY(settled());
        for (Machine* m : {&a_, &b_}) {
            m->sync->reset();
            m->sync->setSharing(true);
            m->sync->setPrimary(false);
            for (Selection selection : {Selection::clipboard, Selection::primary})
                m->clipboard->set(selection, {{QStringLiteral("text/x-none"), {}}});
            QVERIFY(m->clipboard->roundtrip());
            m->sent.clear();
        }
    }

    void data_copiedByAnotherProgram_readBack_data() { items(); }
    void data_copiedByAnotherProgram_readBack() {
        QFETCH(Selection, selection);
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        WlCopy copy;
        QVERIFY(copy.start(a_.sway.clientEnvironment(), type, bytes, selectionFlag(selection)));
        QVERIFY(holds(*a_.clipboard, selection, type));
        QCOMPARE(a_.clipboard->data(selection, type), bytes);
    }

    void set_pastedByAnotherProgram_sameBytes_data() { items(); }
    void set_pastedByAnotherProgram_sameBytes() {
        QFETCH(Selection, selection);
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        a_.clipboard->set(selection, {{type, bytes}, {QStringLiteral("text/x-other"), "other"}});
        const WlPaste pasted =
            paste(a_.sway, QStringList{QStringLiteral("--type"), type} + selectionFlag(selection));
        QVERIFY(pasted.finished);
        QCOMPARE(pasted.exitCode, 0);
        QCOMPARE(pasted.bytes, bytes);
        // Read back from this program's own selection, without asking the compositor.
        QCOMPARE(a_.clipboard->data(selection, type), bytes);
    }

    // The bytes are asked for when a program pastes, not when the selection is taken; a
    // paste waits for them, and one whose bytes never come ends with nothing.
    void promise_pasted_fetchesThenServes_data() {
        QTest::addColumn<bool>("arrive");
        QTest::newRow("bytes arrive") << true;
        QTest::newRow("bytes never come") << false;
    }
    void promise_pasted_fetchesThenServes() {
        QFETCH(bool, arrive);
        const QByteArray image = pngLike(2 * 1024 * 1024);
        bool fetched = false;
        QVERIFY(a_.clipboard->promise(Selection::clipboard, {png, text}, [&] {
            fetched = true;
            QTimer::singleShot(50, this, [&] {
                a_.clipboard->supply(Selection::clipboard,
                                     arrive ? std::optional<Clipboard::Content>(
                                                  Clipboard::Content{{png, image}, {text, "x"}})
                                            : std::nullopt);
            });
        }));
        const WlPaste listed = paste(a_.sway, {QStringLiteral("--list-types")});
        QVERIFY(listed.finished);
        QCOMPARE(QString::fromUtf8(listed.bytes).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{png, text}));
        QVERIFY(!fetched);
        QVERIFY(a_.clipboard->promised(Selection::clipboard));
        const WlPaste pasted = paste(a_.sway, {QStringLiteral("--type"), png});
        QVERIFY(fetched);
        QVERIFY(pasted.finished);
        QCOMPARE(pasted.bytes, arrive ? image : QByteArray());
    }

    // Copy on one machine, control moves, paste on the other: both ways, large items
    // fetched only when pasted.
    void offer_copiedOnOneMachine_pastedOnTheOther_data() {
        QTest::addColumn<bool>("aToB");
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("lazy");
        const QByteArray words("Grüße \xF0\x9F\x90\x88");
        for (bool aToB : {true, false}) {
            const char* way = aToB ? "a to b: " : "b to a: ";
            QTest::addRow("%stext", way) << aToB << Selection::clipboard << text << words << false;
            QTest::addRow("%shtml", way)
                << aToB << Selection::clipboard << html << QByteArray("<i>hi</i>") << false;
            QTest::addRow("%spng 10 MB", way)
                << aToB << Selection::clipboard << png << pngLike(10 * 1000 * 1000) << true;
            QTest::addRow("%sprimary", way)
                << aToB << Selection::primary << text << QByteArray("picked") << false;
        }
    }
    void offer_copiedOnOneMachine_pastedOnTheOther() {
        QFETCH(bool, aToB);
        QFETCH(Selection, selection);
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, lazy);
        Machine& from = aToB ? a_ : b_;
        Machine& to = aToB ? b_ : a_;
        from.sync->setPrimary(selection == Selection::primary);
        to.sync->setPrimary(selection == Selection::primary);
        WlCopy copy;
        QVERIFY(copy.start(from.sway.clientEnvironment(), type, bytes, selectionFlag(selection)));
        QVERIFY(holds(*from.clipboard, selection, type));
        from.sync->offer();
        QVERIFY(holds(*to.clipboard, selection, type));
        QCOMPARE(from.sentAny(index<msg::ClipboardChunk>()), !lazy);
        QCOMPARE(to.clipboard->promised(selection), lazy);
        const WlPaste pasted =
            paste(to.sway, QStringList{QStringLiteral("--type"), type} + selectionFlag(selection));
        QVERIFY(pasted.finished);
        QCOMPARE(pasted.bytes.size(), bytes.size());
        QVERIFY(pasted.bytes == bytes);
    }

    // HTML goes with its text beside it, as the program that copied offered both.
    void offer_htmlWithText_bothTypesTaken() {
        ClipboardOwnerProcess owner;
        QVERIFY(owner.start(a_.sway.clientEnvironment(), {{html, "<b>bold</b>"}, {text, "bold"}}));
        QVERIFY(holds(*a_.clipboard, Selection::clipboard, html));
        a_.sync->offer();
        QVERIFY(holds(*b_.clipboard, Selection::clipboard, html));
        QCOMPARE(paste(b_.sway, {QStringLiteral("--type"), html}).bytes, QByteArray("<b>bold</b>"));
        QCOMPARE(paste(b_.sway, {QStringLiteral("--type"), text}).bytes, QByteArray("bold"));
    }

    // Nothing crosses: a password manager's secret, or sharing off on either side. The other
    // machine keeps what it held.
    void offer_notShared_otherKeepsItsOwn_data() {
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("offererOff");
        QTest::addColumn<bool>("receiverOff");
        QTest::newRow("secret-marked") << true << false << false;
        QTest::newRow("sharing off where copied") << false << true << false;
        QTest::newRow("sharing off where pasted") << false << false << true;
    }
    void offer_notShared_otherKeepsItsOwn() {
        QFETCH(bool, secret);
        QFETCH(bool, offererOff);
        QFETCH(bool, receiverOff);
        WlCopy kept;
        QVERIFY(kept.start(b_.sway.clientEnvironment(), text, "kept"));
        QVERIFY(holds(*b_.clipboard, Selection::clipboard, text));

        Clipboard::Content content{{text, "hunter2"}};
        if (secret)
            content.emplace(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        ClipboardOwnerProcess owner;
        QVERIFY(owner.start(a_.sway.clientEnvironment(), content));
        QVERIFY(holds(*a_.clipboard, Selection::clipboard, text));
        a_.sync->setSharing(!offererOff);
        b_.sync->setSharing(!receiverOff);
        a_.sync->offer();
        QCOMPARE(a_.sentAny(index<msg::ClipboardOffer>()), receiverOff);
        QVERIFY(settled());
        QVERIFY(b_.sent.isEmpty());
        QCOMPARE(paste(b_.sway, {QStringLiteral("--type"), text}).bytes, QByteArray("kept"));
    }

  private:
    template <typename T> static std::size_t index() { return Message(T{}).index(); }
};

QTEST_GUILESS_MAIN(TstWaylandClipboard)
#include "tst_waylandclipboard.moc"
