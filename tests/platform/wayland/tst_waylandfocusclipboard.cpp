// The clipboard of a desktop without data-control, through the capture window: a real
// headless mutter, wl-copy and wl-paste as the programs that copy and paste, and the other
// machine's side of the sync in memory.
#include "clipboardownerprocess.h"
#include "muttersession.h"
#include "wlcopy.h"
#include "wlpaste.h"

#include "app/clipboardsync.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/wayland/waylandcapture.h"
#include "platform/wayland/waylandeventservices.h"
#include "platform/wayland/waylandfocusclipboard.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstring>

using namespace tw;
using Content = Clipboard::Content;

namespace {

constexpr int waitMs = 10000;

const QString text = QStringLiteral("text/plain");
const QString html = QStringLiteral("text/html");
const QString png = QStringLiteral("image/png");
const QString hint = QStringLiteral("x-kde-passwordManagerHint");

QByteArray pngLike(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// Whether the compositor's seat has a keyboard now, as a new client sees it.
bool seatHasKeyboard(const MutterSession& mutter) {
    const wayland::Display display(
        wl_display_connect(QFile::encodeName(mutter.waylandSocket()).constData()));
    if (!display)
        return false;
    struct Seen {
        wayland::Seat seat;
        std::uint32_t capabilities = 0;
    } seen;
    static constexpr wl_seat_listener seatListener = {
        [](void* data, wl_seat*, std::uint32_t caps) {
            static_cast<Seen*>(data)->capabilities = caps;
        },
        [](void*, wl_seat*, const char*) {},
    };
    static constexpr wl_registry_listener registryListener = {
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t) {
            auto* held = static_cast<Seen*>(data);
            if (std::strcmp(interface, wl_seat_interface.name) != 0 || held->seat)
                return;
            held->seat.reset(
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
            wl_seat_add_listener(held->seat.get(), &seatListener, held);
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    const wayland::Registry registry(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &registryListener, &seen);
    wl_display_roundtrip(display.get());
    wl_display_roundtrip(display.get());
    return (seen.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}

// Waits until every message posted so far between the machines has been handled.
bool settled() {
    bool done = false;
    QTimer::singleShot(0, [&done] { done = true; });
    return QTest::qWaitFor([&done] { return done; }, waitMs);
}

// What wl-paste reads of this type: nothing when it did not finish, empty when it failed.
std::optional<QByteArray> paste(const MutterSession& mutter, const QString& type) {
    const WlPaste pasted =
        WlPaste::run(mutter.clientEnvironment(), {QStringLiteral("--type"), type});
    if (!pasted.finished)
        return std::nullopt;
    if (pasted.exitCode != 0)
        return QByteArray();
    return pasted.bytes;
}

// wl-copy holding the selection, as wl-paste reads it. Mutter's own clipboard manager puts
// back what it saved of an owner that went (the last test's) at a moment of its own, which
// cancels a wl-copy started before then: it is started again.
bool copyHeld(const MutterSession& mutter, WlCopy& copy, const QString& type,
              const QByteArray& bytes) {
    return QTest::qWaitFor(
        [&] {
            if (!copy.running() && !copy.start(mutter.clientEnvironment(), type, bytes))
                return false;
            return paste(mutter, type) == bytes;
        },
        waitMs);
}

// This machine on mutter, and the other one in memory, their syncs talking through queued
// calls as through a link.
struct Machines {
    std::unique_ptr<WaylandEventServices> services;
    std::unique_ptr<WaylandFocusClipboard> clipboard;
    FakeClipboard other;
    std::unique_ptr<ClipboardSync> here;
    std::unique_ptr<ClipboardSync> there;
    QList<Message> sentHere;
    QList<Message> sentThere;

    bool start(const MutterSession& mutter) {
        services = WaylandEventServices::open({}, QFile::encodeName(mutter.waylandSocket()));
        if (!services)
            return false;
        clipboard =
            WaylandFocusClipboard::open(services->display(), services->seat(), services->capture());
        if (!clipboard)
            return false;
        other.canPromise = true;
        const auto link = [](ClipboardSync** target, QList<Message>* log) {
            return [target, log](const Message& message) {
                if (log)
                    log->append(message);
                QTimer::singleShot(0, [target, message] { (*target)->handle(message); });
                return true;
            };
        };
        here = std::make_unique<ClipboardSync>(*clipboard, link(&thereRaw, &sentHere),
                                               [] { return std::uint64_t{0}; });
        there = std::make_unique<ClipboardSync>(other, link(&hereRaw, &sentThere),
                                                [] { return std::uint64_t{0}; });
        hereRaw = here.get();
        thereRaw = there.get();
        return true;
    }
    // This machine starts driving the other: the capture window takes the focus.
    bool drive() {
        services->setTapRemote(true);
        return !services->remoteGrabRefused() && services->capture().focused();
    }
    bool offered() const {
        return std::any_of(sentHere.begin(), sentHere.end(), [](const Message& m) {
            return std::holds_alternative<msg::ClipboardOffer>(m);
        });
    }

    ClipboardSync* hereRaw = nullptr;
    ClipboardSync* thereRaw = nullptr;
};

} // namespace

class TstWaylandFocusClipboard : public QObject {
    Q_OBJECT

  private:
    MutterSession mutter_;

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        QString error;
        QVERIFY2(mutter_.start(&error), qPrintable(error));
        QVERIFY2(mutter_.startInput(&error), qPrintable(error));
        // Without a keyboard the seat gives no focus.
        QVERIFY(mutter_.makeDevices());
    }

    // Mutter adds the session's keyboard to the seat a moment after its first event: wl-copy
    // and wl-paste started before then find no keyboard and give up.
    void init() { QTRY_VERIFY_WITH_TIMEOUT(seatHasKeyboard(mutter_), waitMs); }

    void cleanupTestCase() { mutter_.stop(); }

    void drivingStarts_copiedByAnotherProgram_offeredToTheOther_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << text << QByteArray("copied on GNOME \xc3\xa9");
        QTest::newRow("html") << html << QByteArray("<b>bold</b>");
        QTest::newRow("png past the eager size") << png << pngLike(600 * 1024);
    }
    void drivingStarts_copiedByAnotherProgram_offeredToTheOther() {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        Machines m;
        QVERIFY(m.start(mutter_));
        // wl-copy takes the selection through a focused window of its own, then lets it go.
        WlCopy copy;
        QVERIFY(copyHeld(mutter_, copy, type, bytes));
        QVERIFY(m.drive());
        m.here->offer();
        // The other side's paste of a promise fetches it; a small one comes at once.
        QTRY_VERIFY_WITH_TIMEOUT(m.other.types(Clipboard::Selection::clipboard).contains(type),
                                 waitMs);
        m.other.paste(Clipboard::Selection::clipboard);
        QTRY_COMPARE_WITH_TIMEOUT(m.other.clipboard[type], bytes, waitMs);
        m.services->setTapRemote(false);
    }

    void controlReturns_otherClipboard_setAndPasted_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text, fetched at once") << text << QByteArray("copied on the other one");
        QTest::newRow("png, held for the paste") << png << pngLike(2 * 1024 * 1024);
    }
    void controlReturns_otherClipboard_setAndPasted() {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        Machines m;
        QVERIFY(m.start(mutter_));
        m.other.clipboard = {{type, bytes}};
        QVERIFY(m.drive());
        // Control comes back; the other machine offers its clipboard as the user's input
        // leaves it, while the capture window lingers.
        m.services->setTapRemote(false);
        QVERIFY(m.services->capture().lingering());
        m.there->offer();
        QTRY_VERIFY_WITH_TIMEOUT(!m.services->capture().shown(), waitMs);
        QCOMPARE(paste(mutter_, type), std::optional<QByteArray>(bytes));
    }

    void controlReturned_offerAfterTheLinger_notSet() {
        Machines m;
        QVERIFY(m.start(mutter_));
        WlCopy copy;
        QVERIFY(copyHeld(mutter_, copy, text, "what was here"));
        QVERIFY(m.drive());
        m.services->setTapRemote(false);
        QTRY_VERIFY_WITH_TIMEOUT(!m.services->capture().shown(), waitMs);
        m.other.clipboard = {{text, "too late"}};
        m.there->offer();
        // Every piece went across and was handled.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(
                m.sentThere.begin(), m.sentThere.end(),
                [](const Message& s) { return std::holds_alternative<msg::ClipboardChunk>(s); }),
            waitMs);
        QVERIFY(settled());
        QCOMPARE(paste(mutter_, text), std::optional<QByteArray>("what was here"));
    }

    void drivingStarts_passwordManagerItem_notOffered_data() {
        QTest::addColumn<QByteArray>("hinted");
        QTest::addColumn<bool>("expectOffer");
        QTest::newRow("secret") << QByteArray("secret") << false;
        QTest::newRow("hint without secret") << QByteArray("public") << true;
    }
    void drivingStarts_passwordManagerItem_notOffered() {
        QFETCH(QByteArray, hinted);
        QFETCH(bool, expectOffer);
        // A password manager: the password and the hint beside it.
        ClipboardOwnerProcess manager;
        QVERIFY(manager.start(mutter_.clientEnvironment(), {{text, "hunter2"}, {hint, hinted}}));
        QTRY_VERIFY_WITH_TIMEOUT(paste(mutter_, text) == "hunter2", waitMs);
        Machines m;
        QVERIFY(m.start(mutter_));
        QVERIFY(m.drive());
        m.here->offer();
        QCOMPARE(m.offered(), expectOffer);
        m.services->setTapRemote(false);
    }
};

QTEST_GUILESS_MAIN(TstWaylandFocusClipboard)
#include "tst_waylandfocusclipboard.moc"
