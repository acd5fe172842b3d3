// Edge switching end to end: the real program in each test host, pushed by Xvfb's own mouse
// against the edges of each host's display (1280x800), A standing left of B.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "e2ehost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/Xlib.h>

using tw::e2e::CommandResult;
using tw::e2e::Host;
using tw::test::XTestClient;

namespace {

constexpr int connectMs = 45000; // discovery, dial and greeting across the virtual link
constexpr int switchMs = 5000;   // a switch of control, both sides
// What an unanswered push would have done by then: a switch takes well under a second.
constexpr int quietMs = 1000;

// Starts at -1,-1, which is no point on the screen. The defaulted comparison lets a test check
// both coordinates at once against an expected point such as {0, 200}.
struct Pointer {
    int x = -1;
    int y = -1;
    bool operator==(const Pointer&) const = default;
};

Pointer pointerOf(XTestClient& x) {
    const auto [px, py] = x.pointer();
    return {px, py};
}

// With no source window and the root as destination, px and py are absolute screen coordinates.
// XSync returns only once the server has handled the warp, so a push that follows starts from that
// point.
void warp(XTestClient& x, int px, int py) {
    XWarpPointer(x.display(), None, DefaultRootWindow(x.display()), 0, 0, 0, 0, px, py);
    XSync(x.display(), False);
}

} // namespace

class TestE2eEdge : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;

    QByteArray both() { return tw::e2e::describeBoth(*a_, *b_); }

    bool modes(const QString& modeA, const QString& modeB, int timeoutMs) {
        return tw::e2e::inModes(*a_, *b_, modeA, modeB, timeoutMs, true);
    }
    // Four pushes of 20 px by A's mouse, 80 px against whatever stops it.
    void push(Host& host, int dx, int dy) {
        for (int i = 0; i < 4; ++i)
            host.x().physicalMotion(dx, dy);
        host.x().flush();
        XSync(host.x().display(), False);
    }
    // Nothing crossed: both stay separate for as long as a crossing would have taken.
    bool stayedSeparate() {
        QTest::qWait(quietMs);
        return modes(QStringLiteral("separate"), QStringLiteral("separate"), 100);
    }
    bool ctlOk(Host& host, const QStringList& args) {
        const CommandResult r = host.ctl(args);
        if (!r.ok())
            qWarning("%s%s", r.out.constData(), r.err.constData());
        return r.ok();
    }

  private Q_SLOTS:
    // A failed check here keeps the test functions from running, but cleanupTestCase still runs,
    // possibly before the hosts were made.
    void initTestCase() {
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        a_ = std::make_unique<Host>(QStringLiteral("a"), paths);
        b_ = std::make_unique<Host>(QStringLiteral("b"), paths);
        QString error;
        QVERIFY2(a_->startSession(false, &error), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error), qPrintable(error));
        QVERIFY2(a_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        QVERIFY2(a_->x().ok() && b_->x().ok(), "no physical devices on the hosts' displays");
        QVERIFY2(a_->waitFor(QStringLiteral("hasAccessibility"), true, 10000), both().constData());

        const CommandResult shown =
            a_->ctl({QStringLiteral("--no-wait"), QStringLiteral("pair"), QStringLiteral("show")});
        const qsizetype at = shown.out.indexOf("Pairing code: ");
        QVERIFY2(shown.ok() && at >= 0, shown.out.constData());
        // The label searched for is 14 characters long, so at + 14 is the first character of the
        // code and the next six are the whole of it.
        const QString code = QString::fromUtf8(shown.out.mid(at + 14, 6));
        const QString nameA = a_->text(QStringLiteral("computerName"));
        // The join below names A by its computer name, so B must have found a pairing host of that
        // name first.
        QVERIFY2(b_->waitUntil(
                     [&] {
                         for (const auto& h : b_->pairingHosts()) {
                             if (h.second == nameA)
                                 return true;
                         }
                         return false;
                     },
                     15000),
                 both().constData());
        const CommandResult joined =
            b_->ctl({QStringLiteral("pair"), QStringLiteral("join"), nameA, code}, 40000);
        QVERIFY2(joined.ok(), QByteArray(joined.out + joined.err + both()).constData());
        QVERIFY2(
            a_->waitUntil(
                [&] {
                    b_->refresh();
                    return a_->text(QStringLiteral("linkState")) == QStringLiteral("connected") &&
                           b_->text(QStringLiteral("linkState")) == QStringLiteral("connected");
                },
                connectMs),
            both().constData());
        // Each announced the extension: nothing says edge switching is unavailable.
        QVERIFY2(a_->waitFor(QStringLiteral("edgeSwitchingUnavailable"), QString(), 5000),
                 both().constData());
    }

    void settingOff_pushPastTheEdge_staysHere() {
        QCOMPARE(a_->property(QStringLiteral("edgeSwitching")).toBool(), false);
        // The display is 1280 wide, so 1279 is its last column: a push to the right cannot move
        // the pointer any further and is all pressure on the edge.
        warp(a_->x(), 1279, 400);
        push(*a_, 20, 0);
        QVERIFY2(stayedSeparate(), both().constData());
    }

    void sideSetOnA_oppositeOnB() {
        QVERIFY(ctlOk(*a_, {QStringLiteral("edge"), QStringLiteral("right")}));
        // The side is set on A alone; B has to take the opposite one over the link. Switching on,
        // below, is done on each host for itself.
        QVERIFY2(b_->waitUntil(
                     [&] {
                         b_->refresh();
                         return b_->text(QStringLiteral("edgeSide")) == QStringLiteral("left");
                     },
                     switchMs),
                 both().constData());
        QVERIFY(ctlOk(*a_, {QStringLiteral("edge"), QStringLiteral("on")}));
        QVERIFY(ctlOk(*b_, {QStringLiteral("edge"), QStringLiteral("on")}));
    }

    void pushPastARightEdge_controlToB_pointerAtBLeftEdgeSameFraction() {
        // B's pointer is parked far from where it should arrive, so finding it at 0,200 shows that
        // the crossing put it there.
        warp(b_->x(), 700, 700);
        warp(a_->x(), 1279, 200);
        push(*a_, 20, 0);
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        // A quarter down A's right edge: a quarter down B's left one.
        QVERIFY2(b_->waitUntil(
                     [&] {
                         return pointerOf(b_->x()) == (Pointer{0, 200});
                     },
                     switchMs),
                 qPrintable(QStringLiteral("B's pointer at %1,%2")
                                .arg(pointerOf(b_->x()).x)
                                .arg(pointerOf(b_->x()).y)));
    }

    void pushBackPastBLeftEdge_controlToA_pointerAtMatchingPoint() {
        // A's mouse, now driving B: down to the middle, then left against B's left edge.
        a_->x().physicalMotion(30, 0);
        a_->x().physicalMotion(0, 200);
        a_->x().flush();
        // From 0,200 the mouse goes 30 px right and 200 px down, to 30,400. The push must wait for
        // this, or it could leave B at another height and return to another point on A.
        QVERIFY2(b_->waitUntil([&] { return pointerOf(b_->x()).y == 400; }, switchMs),
                 both().constData());
        // Of these 80 px the first 30 bring the pointer back to column 0 and the other 50 press
        // against the edge. Row 400 of 800 is half way down, hence 1279,400 on A.
        push(*a_, -20, 0);
        QVERIFY2(modes(QStringLiteral("separate"), QStringLiteral("separate"), switchMs),
                 both().constData());
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return pointerOf(a_->x()) == (Pointer{1279, 400});
                     },
                     switchMs),
                 qPrintable(QStringLiteral("A's pointer at %1,%2")
                                .arg(pointerOf(a_->x()).x)
                                .arg(pointerOf(a_->x()).y)));
    }

    void pushInTheCorner_staysHere() {
        // Rows 5 and 795 lie within a few pixels of the top and bottom. The same push crossed from
        // row 200, so only the closeness to a corner makes the difference.
        warp(a_->x(), 1279, 5);
        push(*a_, 20, 0);
        QVERIFY2(stayedSeparate(), both().constData());
        warp(a_->x(), 1279, 795);
        push(*a_, 20, 0);
        QVERIFY2(stayedSeparate(), both().constData());
    }

    void pushDuringADrag_staysHere() {
        warp(a_->x(), 1279, 400);
        a_->x().physicalButton(1, true);
        push(*a_, 20, 0);
        // The result is kept and checked after the button is let go. A failing QVERIFY2 returns at
        // once and would leave the button held down for the functions that follow.
        const bool stayed = stayedSeparate();
        a_->x().physicalButton(1, false);
        a_->x().flush();
        QVERIFY2(stayed, both().constData());
    }

    // L covers columns 0 to 639 over the full 800 rows, R columns 640 to 1279 over rows 0 to 399
    // only. The star marks L as primary and is escaped to keep the shell from expanding it.
    void edgeBetweenTwoMonitors_noCrossing_outerEdgeStillCrosses() {
        // A's screen as two monitors side by side, the right one half as tall; the program
        // sees them as they come.
        const CommandResult made =
            a_->inSession({QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("xrandr --setmonitor \\*L 640/170x800/230+0+0 screen "
                                          "--setmonitor R 640/170x400/115+640+0 none")});
        QVERIFY2(made.ok(), made.err.constData());
        warp(a_->x(), 600, 200);
        // Four steps of 10 px take the pointer from 600 to 640, the first column of the right
        // monitor.
        push(*a_, 10, 0); // across the edge between the monitors, into the right one
        QVERIFY2(a_->waitUntil([&] { return pointerOf(a_->x()).x >= 640; }, switchMs),
                 qPrintable(QStringLiteral("A's pointer at %1,%2")
                                .arg(pointerOf(a_->x()).x)
                                .arg(pointerOf(a_->x()).y)));
        QVERIFY2(stayedSeparate(), both().constData());
        // Below the right monitor no display is there: the edge of the desktop is above.
        warp(a_->x(), 1279, 600);
        push(*a_, 20, 0);
        QVERIFY2(stayedSeparate(), both().constData());
        // Half way down the right monitor's edge: half way down B's.
        warp(b_->x(), 700, 700);
        // Row 200 is half of R's 400 rows, and half of B's 800 is 400. The same point led to row
        // 200 on B when A was one monitor, so this shows that the fraction is taken of the monitor
        // and not of the whole screen.
        warp(a_->x(), 1279, 200);
        push(*a_, 20, 0);
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        QVERIFY2(b_->waitUntil(
                     [&] {
                         return pointerOf(b_->x()) == (Pointer{0, 400});
                     },
                     switchMs),
                 qPrintable(QStringLiteral("B's pointer at %1,%2")
                                .arg(pointerOf(b_->x()).x)
                                .arg(pointerOf(b_->x()).y)));
        QVERIFY(ctlOk(*a_, {QStringLiteral("mode"), QStringLiteral("separate")}));
        QVERIFY2(modes(QStringLiteral("separate"), QStringLiteral("separate"), switchMs),
                 both().constData());
        // The next function pushes at row 400, which is just below R. With the monitors left in
        // place nothing could cross there anyway, and its check would prove nothing.
        a_->inSession({QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("xrandr --delmonitor L; xrandr --delmonitor R")});
    }

    void peerWithFifteenCasesOnly_edgeSwitchingUnavailable() {
        // B's program gives way to a peer that knows only the fifteen cases, under B's identity
        // and key, found through B's avahi-daemon as the program was.
        const QSettings iniB(b_->configDir() + QStringLiteral("/twinhollow/twinhollow.ini"),
                             QSettings::IniFormat);
        const QString idB = iniB.value(QStringLiteral("deviceID")).toString();
        const std::optional<QByteArray> record = b_->keyringPeerRecord();
        // The record is optional, so this check must come before it is dereferenced below.
        QVERIFY2(!idB.isEmpty() && record, "no identity or key of B");
        const QString key =
            QJsonDocument::fromJson(*record).object().value(QStringLiteral("key")).toString();
        const QString nameB = b_->text(QStringLiteral("computerName"));
        // The command prints the host's addresses separated by spaces; the first one is taken.
        const QString addressA =
            QString::fromUtf8(
                a_->inHost({QStringLiteral("hostname"), QStringLiteral("-I")}).out.trimmed())
                .section(QLatin1Char(' '), 0, 0);
        QVERIFY(!addressA.isEmpty());
        QVERIFY(b_->stopProgram());
        // A must be seen to lose the old link first. Otherwise the later wait for "connected"
        // could be met by the link to the program just stopped.
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return a_->text(QStringLiteral("linkState")) !=
                                QStringLiteral("connected");
                     },
                     15000),
                 both().constData());
        // The service is announced only while this process runs, so it is held until the function
        // ends.
        const std::unique_ptr<QProcess> advertised = b_->startInSession(
            {QStringLiteral("avahi-publish-service"), nameB, QStringLiteral("_twinhollow._tcp"),
             QStringLiteral("61741"), QStringLiteral("id=") + idB});
        const std::unique_ptr<QProcess> peer =
            b_->startInSession({QStringLiteral(TW_E2E_BASEPEER), key, nameB, addressA});
        // Runs on every way out, including a failed check. It is declared after the two processes
        // and so is destroyed before them, while its pointers are still valid.
        const auto stop = qScopeGuard([&] {
            for (QProcess* p : {peer.get(), advertised.get()}) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                // Collects a process that had to be killed; for one that has already ended it
                // returns at once.
                p->waitForFinished(3000);
            }
        });
        QVERIFY2(a_->waitFor(QStringLiteral("linkState"), QStringLiteral("connected"), connectMs),
                 both().constData());
        QVERIFY2(a_->waitFor(QStringLiteral("edgeSwitchingUnavailable"),
                             QStringLiteral("The other Mac does not support edge switching."),
                             5000),
                 both().constData());
        const CommandResult refused = a_->ctl({QStringLiteral("edge"), QStringLiteral("left")});
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.err.contains("does not support edge switching"), refused.err.constData());
        const CommandResult status = a_->ctl({QStringLiteral("status")});
        QVERIFY2(status.out.contains("Edge switching: unavailable: The other Mac does not support "
                                     "edge switching."),
                 status.out.constData());
        // Still on in the settings, yet nothing crosses; the peer hears nothing of it.
        warp(a_->x(), 1279, 400);
        push(*a_, 20, 0);
        QTest::qWait(quietMs);
        // Only A's mode is read here: B's program is stopped, so stayedSeparate(), which asks
        // both, cannot be used.
        QCOMPARE(a_->text(QStringLiteral("controlMode")), QStringLiteral("separate"));
        peer->waitForReadyRead(100);
        const QByteArray heard = peer->readAll();
        // "ready" has to be there too: without it, an empty output would pass as a peer that heard
        // nothing of edges.
        QVERIFY2(heard.contains("ready") && !heard.contains("edge"), heard.constData());
    }

    void cleanupTestCase() {
        // Either host may be null when initTestCase failed early. Both display connections are
        // closed before either host is destroyed.
        if (a_)
            a_->closeX();
        if (b_)
            b_->closeX();
        b_.reset();
        a_.reset();
    }
};

// Sets up a core application without a GUI, which is enough for qWait and QProcess; the hosts'
// displays are reached through Xlib and not through Qt.
QTEST_GUILESS_MAIN(TestE2eEdge)
#include "tst_e2e_edge.moc"
