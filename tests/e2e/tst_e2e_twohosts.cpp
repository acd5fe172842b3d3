// Two machines end to end: the real program runs in each test host with its own display,
// session bus, keyring and settings; the hosts find each other through their own avahi-daemons
// and talk across the virtual link. The test drives them through the control interface
// (twinhollowctl, and the bus's property signals to watch) and through "physical" input on each
// host's display, and looks at what arrives on the other display.
// Runs under tests/tools/in-testhosts.sh; the functions build on each other in order.

#include "e2ehost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

// Last: the X11 headers define macros that clash with Qt's names.
#include "xtestclient.h"
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using tw::e2e::Host;
using tw::test::XTestClient;
using Event = XTestClient::Event;

namespace {

constexpr int connectMs = 45000; // discovery, dial and greeting across the virtual link
constexpr int switchMs = 5000;   // a switch of control, both sides
constexpr int inputMs = 3000;    // one input event from display to display
constexpr int linkLossMs = 7500; // silence limit (more than 4 s), checked once a second, plus slack

int keycode(XTestClient& x, KeySym sym) {
    return XKeysymToKeycode(x.display(), sym);
}

void pressAll(XTestClient& x, std::initializer_list<KeySym> syms) {
    for (KeySym s : syms)
        x.physicalKey(keycode(x, s), true);
    std::vector<KeySym> reversed(syms);
    std::reverse(reversed.begin(), reversed.end());
    for (KeySym s : reversed)
        x.physicalKey(keycode(x, s), false);
    x.flush();
}

// The default shortcuts: Control+Alt+Super with Right (drive the other), Left (be driven),
// Escape (each its own).
void shortcut(Host& host, KeySym key) {
    pressAll(host.x(), {XK_Control_L, XK_Alt_L, XK_Super_L, key});
}

QString keysDownText(XTestClient& x) {
    const auto down = x.keysDown();
    QStringList names;
    for (int k = 0; k < 256; ++k) {
        if (down[static_cast<size_t>(k)])
            names << QString::number(k);
    }
    return names.join(QLatin1Char(' '));
}

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The program's visible windows on the host's display, as xdotool sees them.
std::vector<Rect> programWindows(const Host& host) {
    const auto listed = host.inSession(
        {QStringLiteral("bash"), QStringLiteral("-c"),
         QStringLiteral("for w in $(xdotool search --onlyvisible --classname '^twinhollow$'); do "
                        "eval \"$(xdotool getwindowgeometry --shell \"$w\")\"; "
                        "echo \"$X $Y $WIDTH $HEIGHT\"; done")});
    std::vector<Rect> windows;
    for (const QByteArray& line : listed.out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 4)
            windows.push_back({f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt()});
    }
    return windows;
}

bool click(const Host& host, int x, int y) {
    return host
        .inSession({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QString::number(x),
                    QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
        .ok();
}

} // namespace

class TestE2eTwoHosts : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    std::unique_ptr<Host> b_;
    QByteArray key_;

    QByteArray both() { return tw::e2e::describeBoth(*a_, *b_); }

    bool bothIn(const QString& mode, int timeoutMs) {
        return tw::e2e::inModes(*a_, *b_, mode, mode, timeoutMs);
    }
    bool modes(const QString& modeA, const QString& modeB, int timeoutMs) {
        return tw::e2e::inModes(*a_, *b_, modeA, modeB, timeoutMs);
    }
    bool bothConnected(int timeoutMs) {
        const QString connected = QStringLiteral("connected");
        return a_->waitUntil(
            [&] {
                return a_->text(QStringLiteral("linkState")) == connected &&
                       b_->text(QStringLiteral("linkState")) == connected;
            },
            timeoutMs);
    }
    // Writes bytes into the host's home, where its programs read them.
    static QString hostFile(Host& host, const QString& name, const QByteArray& bytes) {
        const QString path = host.home() + QStringLiteral("/") + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            return QString();
        return path;
    }
    // What the host's clipboard holds as the X target, read by xclip; none when it holds no such
    // target.
    static std::optional<QByteArray> paste(Host& host, const QString& target) {
        const auto result = host.inSession({QStringLiteral("xclip"), QStringLiteral("-selection"),
                                            QStringLiteral("clipboard"), QStringLiteral("-t"),
                                            target, QStringLiteral("-o")});
        if (!result.ok())
            return std::nullopt;
        return result.out;
    }
    // xclip takes the clipboard with one target and serves it from the background until
    // another program takes it (its display going away ends it too).
    static bool copy(Host& host, const QString& target, const QByteArray& bytes) {
        const QString path = hostFile(host, QStringLiteral("clip.bin"), bytes);
        const auto result = host.inSession(
            {QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral(
                 "xclip -selection clipboard -t \"$1\" -i \"$2\" </dev/null >/dev/null 2>&1"),
             QStringLiteral("copy"), target, path});
        return !path.isEmpty() && result.ok();
    }
    // Control to B and back to A, through the control interface.
    bool toB() {
        return a_->ctl({QStringLiteral("mode"), QStringLiteral("other")}).ok() &&
               modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs);
    }
    bool backToA() {
        return a_->ctl({QStringLiteral("mode"), QStringLiteral("separate")}).ok() &&
               bothIn(QStringLiteral("separate"), switchMs);
    }
    static QByteArray pngBytes(qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7919 + (i >> 11)) & 0xFF);
        return bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    }

    // Pumps the other host's display as well while waiting on one.
    std::function<void()> idle() {
        return [this] {
            a_->x().pump();
            b_->x().pump();
        };
    }

  private Q_SLOTS:
    void initTestCase() {
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        a_ = std::make_unique<Host>(QStringLiteral("a"), paths);
        b_ = std::make_unique<Host>(QStringLiteral("b"), paths);
        QString error;
        // A has a tray host: its panel is clicked once.
        QVERIFY2(a_->startSession(true, &error), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error), qPrintable(error));
        QVERIFY2(a_->startProgram({}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({}, &error), qPrintable(error));
        QVERIFY2(a_->x().ok() && b_->x().ok(), "no physical devices on the hosts' displays");
        QVERIFY2(a_->waitFor(QStringLiteral("hasAccessibility"), true, 10000), both().constData());
        QVERIFY2(b_->waitFor(QStringLiteral("hasAccessibility"), true, 10000), both().constData());
        QCOMPARE(a_->text(QStringLiteral("linkState")), QStringLiteral("unpaired"));
        QCOMPARE(b_->text(QStringLiteral("linkState")), QStringLiteral("unpaired"));
        QVERIFY(a_->text(QStringLiteral("computerName")) !=
                b_->text(QStringLiteral("computerName")));
    }

    void pairing_codeShownOnAJoinedOnB_bothConnectedAndKeyOnlyInKeyring() {
        // On A, through the panel: the tray icon clicked, then "Show pairing code".
        Rect icon;
        QVERIFY2(a_->waitUntil(
                     [&] {
                         for (const Rect& w : programWindows(*a_)) {
                             if (w.height <= 40 && w.y < 40)
                                 icon = w;
                         }
                         return icon.width > 0;
                     },
                     10000),
                 "no tray icon on A's display");
        QVERIFY(click(*a_, icon.x + icon.width / 2, icon.y + icon.height / 2));
        Rect panel;
        QVERIFY2(a_->waitUntil(
                     [&] {
                         for (const Rect& w : programWindows(*a_)) {
                             if (w.height > 200)
                                 panel = w;
                         }
                         return panel.width > 0;
                     },
                     10000),
                 "the panel did not open");
        // "Show pairing code" sits at the top of the unpaired panel's pairing section.
        QVERIFY(click(*a_, panel.x + 94, panel.y + 178));
        QVERIFY2(a_->waitUntil([&] { return a_->text(QStringLiteral("pairingCode")).size() == 6; },
                               5000),
                 both().constData());
        const QString code = a_->text(QStringLiteral("pairingCode"));
        // The client reads the same code.
        const auto status = a_->ctl({QStringLiteral("status")});
        QVERIFY2(status.out.contains(code.toUtf8()),
                 QByteArray(status.out + status.err).constData());

        // B lists A as a pairing host (found through B's avahi-daemon) and joins it by name.
        const QString nameA = a_->text(QStringLiteral("computerName"));
        const QString nameB = b_->text(QStringLiteral("computerName"));
        QVERIFY2(b_->waitUntil(
                     [&] {
                         const auto hosts = b_->pairingHosts();
                         return std::any_of(hosts.begin(), hosts.end(),
                                            [&](const auto& h) { return h.second == nameA; });
                     },
                     15000),
                 both().constData());
        QElapsedTimer typed;
        typed.start();
        const auto joined = b_->ctl({QStringLiteral("pair"), QStringLiteral("join"), nameA, code});
        QVERIFY2(joined.ok(), QByteArray(joined.out + joined.err + both()).constData());
        const qint64 pairedMs = typed.elapsed();

        QVERIFY2(
            a_->waitUntil([&] { return a_->peer().value(QStringLiteral("name")) == nameB; }, 10000),
            both().constData());
        QVERIFY2(
            b_->waitUntil([&] { return b_->peer().value(QStringLiteral("name")) == nameA; }, 10000),
            both().constData());
        QVERIFY2(bothConnected(connectMs), both().constData());
        // A figure, not a bound: the polls of both programs' state add their own time.
        qInfo("code typed to paired on B: %lld ms; to paired and linked on both: %lld ms", pairedMs,
              typed.elapsed());
        QCOMPARE(a_->text(QStringLiteral("pairingCode")), QString());
        QCOMPARE(a_->text(QStringLiteral("controlMode")), QStringLiteral("separate"));
        QCOMPARE(b_->text(QStringLiteral("controlMode")), QStringLiteral("separate"));

        // One key in both keyrings, each record naming the other side.
        const auto recordA = a_->keyringPeerRecord();
        const auto recordB = b_->keyringPeerRecord();
        QVERIFY2(recordA && recordB, "no peer record in a keyring");
        const QJsonObject peerA = QJsonDocument::fromJson(*recordA).object();
        const QJsonObject peerB = QJsonDocument::fromJson(*recordB).object();
        QCOMPARE(peerA.value(QStringLiteral("name")).toString(), nameB);
        QCOMPARE(peerB.value(QStringLiteral("name")).toString(), nameA);
        key_ = QByteArray::fromBase64(peerA.value(QStringLiteral("key")).toString().toLatin1());
        QCOMPARE(key_.size(), 32);
        QCOMPARE(QByteArray::fromBase64(peerB.value(QStringLiteral("key")).toString().toLatin1()),
                 key_);

        // Nowhere on disk in the clear: not raw, not in Base64, not in hex.
        const QList<QPair<QString, QByteArray>> needles{
            {QStringLiteral("raw"), key_},
            {QStringLiteral("base64"), key_.toBase64()},
            {QStringLiteral("base64url"),
             key_.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)},
            {QStringLiteral("hex"), key_.toHex()},
            {QStringLiteral("HEX"), key_.toHex().toUpper()},
        };
        for (Host* host : {a_.get(), b_.get()}) {
            QStringList found = tw::e2e::filesContaining(host->home(), needles);
            found += tw::e2e::filesContaining(host->configDir(), needles);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
            QVERIFY2(QFileInfo(host->configDir()).isDir(), qPrintable(host->configDir()));
        }
    }

    void input_fromADisplay_arrivesOnBOnly() {
        XTestClient& xa = a_->x();
        XTestClient& xb = b_->x();
        // A window on each display that takes the focus and records what it receives (over
        // A's panel and tray from here on).
        xa.showWindow();
        xb.showWindow();
        const auto mode = a_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        QVERIFY2(mode.ok(), QByteArray(mode.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());

        // A word typed on A's keyboard.
        xa.clear();
        xb.clear();
        const QByteArray word = "hollow";
        std::vector<int> expected;
        for (char c : word) {
            const KeySym sym = XStringToKeysym(QByteArray(1, c).constData());
            xa.physicalTap(keycode(xa, sym));
            expected.push_back(keycode(xb, sym));
        }
        xa.flush();
        std::vector<int> typed;
        QVERIFY2(xb.waitFor(
                     [&](const Event& e) {
                         if (e.type == XI_KeyPress)
                             typed.push_back(e.detail);
                         return typed.size() >= expected.size();
                     },
                     inputMs * 2, idle()),
                 both().constData());
        QCOMPARE(typed, expected);
        QVERIFY(xa.marker(idle()));
        for (const Event& e : xa.events)
            QVERIFY2(e.type != XI_KeyPress, "a key press reached A's window while A drove B");

        // Pointer motion: B's pointer moves by what A's mouse moved.
        const auto start = xb.pointer();
        xb.clear();
        for (int i = 0; i < 10; ++i)
            xa.physicalMotion(4, 3);
        xa.flush();
        const std::pair<int, int> end{start.first + 40, start.second + 30};
        QVERIFY2(xb.waitFor(
                     [&](const Event& e) {
                         return e.type == XI_Motion && static_cast<int>(e.x) == end.first &&
                                static_cast<int>(e.y) == end.second;
                     },
                     inputMs, idle()),
                 qPrintable(QStringLiteral("B's pointer from %1,%2 is at %3,%4")
                                .arg(start.first)
                                .arg(start.second)
                                .arg(xb.pointer().first)
                                .arg(xb.pointer().second)));

        // A click.
        xb.clear();
        xa.physicalButton(1, true);
        xa.physicalButton(1, false);
        QVERIFY(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonRelease && e.detail == 1; },
                       inputMs, idle()));
        QVERIFY(std::any_of(xb.events.begin(), xb.events.end(), [](const Event& e) {
            return e.type == XI_ButtonPress && e.detail == 1;
        }));

        // A drag: press, moves with the button held, release, in that order on B.
        xb.clear();
        xa.physicalButton(1, true);
        for (int i = 0; i < 5; ++i)
            xa.physicalMotion(-6, 2);
        xa.physicalButton(1, false);
        QVERIFY(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonRelease && e.detail == 1; },
                       inputMs, idle()));
        // (the injector may place the pointer before the press: motion before it is fine)
        std::vector<int> order;
        for (const Event& e : xb.events) {
            if (order.empty() && e.type != XI_ButtonPress)
                continue;
            if (e.type == XI_ButtonPress || e.type == XI_ButtonRelease ||
                (e.type == XI_Motion && order.back() != XI_Motion))
                order.push_back(e.type);
        }
        QCOMPARE(order, (std::vector<int>{XI_ButtonPress, XI_Motion, XI_ButtonRelease}));
        const auto afterDrag = xb.pointer();
        QCOMPARE(afterDrag, (std::pair<int, int>{end.first - 30, end.second + 10}));

        // A right click.
        xb.clear();
        xa.physicalButton(3, true);
        xa.physicalButton(3, false);
        QVERIFY(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonRelease && e.detail == 3; },
                       inputMs, idle()));
        QVERIFY(std::any_of(xb.events.begin(), xb.events.end(), [](const Event& e) {
            return e.type == XI_ButtonPress && e.detail == 3;
        }));

        // A scroll down, then up (from Xvfb's mouse, its third button mapped to the wheel).
        for (int button : {5, 4}) {
            xb.clear();
            tw::e2e::physicalWheel(xa, button);
            QVERIFY2(
                xb.waitFor(
                    [&](const Event& e) { return e.type == XI_ButtonPress && e.detail == button; },
                    inputMs, idle()),
                qPrintable(QStringLiteral("no wheel button %1 on B").arg(button)));
        }
        QCOMPARE(xb.buttonsDown(), 0u);

        // A media key.
        xb.clear();
        xa.physicalTap(keycode(xa, XF86XK_AudioRaiseVolume));
        const int volumeB = keycode(xb, XF86XK_AudioRaiseVolume);
        QVERIFY2(
            xb.waitFor([&](const Event& e) { return e.type == XI_KeyPress && e.detail == volumeB; },
                       inputMs, idle()),
            "no volume-up on B");
        QVERIFY(xb.waitFor(
            [&](const Event& e) { return e.type == XI_KeyRelease && e.detail == volumeB; }, inputMs,
            idle()));

        const auto back = a_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(back.ok(), QByteArray(back.err + both()).constData());
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());
        QCOMPARE(keysDownText(xb), QString());
        QCOMPARE(xb.buttonsDown(), 0u);
    }

    void shortcuts_pressedOnEitherMachine_switchBothWays() {
        // A's keyboard: drive B, then each its own.
        shortcut(*a_, XK_Right);
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        shortcut(*a_, XK_Escape);
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());

        // B's keyboard: drive A; then, pressed on B while B drives A, each its own.
        shortcut(*b_, XK_Right);
        QVERIFY2(modes(QStringLiteral("thisMac"), QStringLiteral("peer"), switchMs),
                 both().constData());
        shortcut(*b_, XK_Escape);
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());

        // "This Mac" on A asks B to drive A; "separate" pressed on the driven A asks B to stop.
        shortcut(*a_, XK_Left);
        QVERIFY2(modes(QStringLiteral("thisMac"), QStringLiteral("peer"), switchMs),
                 both().constData());
        shortcut(*a_, XK_Escape);
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());

        // The same request through the control interface, from B.
        const auto request = b_->ctl({QStringLiteral("mode"), QStringLiteral("this")});
        QVERIFY2(request.ok(), QByteArray(request.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        // While A drives B, A's shortcut for "drive the other" changes nothing.
        shortcut(*a_, XK_Right);
        QVERIFY(a_->x().marker(idle()));
        QVERIFY(!modes(QStringLiteral("separate"), QStringLiteral("separate"), 500));
        QCOMPARE(a_->text(QStringLiteral("controlMode")), QStringLiteral("peer"));
        const auto release = b_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(release.ok(), QByteArray(release.err + both()).constData());
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());

        // No shortcut key was left down on either display.
        QCOMPARE(keysDownText(a_->x()), QString());
        QCOMPARE(keysDownText(b_->x()), QString());
    }

    void releaseByB_withAPanelOpen_panelFollowsAndAKeepsRunning() {
        // A's panel open (through the control interface: the test window covers the icon)
        // while B drives A and lets go, then while A drives B and B asks it to stop.
        const auto panelOpen = [this] {
            const auto windows = programWindows(*a_);
            return std::any_of(windows.begin(), windows.end(),
                               [](const Rect& w) { return w.height > 200; });
        };
        const auto shown = a_->ctl({QStringLiteral("panel")});
        QVERIFY2(shown.ok(), QByteArray(shown.err + both()).constData());
        QVERIFY2(a_->waitUntil(panelOpen, 10000), "the panel did not open");

        const auto drive = b_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        QVERIFY2(drive.ok(), QByteArray(drive.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("thisMac"), QStringLiteral("peer"), switchMs),
                 both().constData());
        const auto letGo = b_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(letGo.ok(), QByteArray(letGo.err + both()).constData());
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());
        QVERIFY2(a_->programRunning(), a_->programOutput().constData());
        QVERIFY2(panelOpen(), "the panel closed while B drove A");

        const auto driveB = a_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        QVERIFY2(driveB.ok(), QByteArray(driveB.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        const auto stop = b_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(stop.ok(), QByteArray(stop.err + both()).constData());
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());
        QVERIFY2(a_->programRunning(), a_->programOutput().constData());
        QVERIFY2(b_->programRunning(), b_->programOutput().constData());
    }

    void simultaneousSwitch_bothAtOnce_bothEndSeparate() {
        // Both sides' frames are held back (dropped, so TCP sends them again) until both have
        // switched: each sends its activation before it sees the other's.
        const QStringList hold{QStringLiteral("tc"),
                               QStringLiteral("qdisc"),
                               QStringLiteral("add"),
                               QStringLiteral("dev"),
                               QString(),
                               QStringLiteral("root"),
                               QStringLiteral("pfifo"),
                               QStringLiteral("limit"),
                               QStringLiteral("0")};
        QStringList holdA = hold;
        holdA[4] = QStringLiteral("veth-a");
        QStringList holdB = hold;
        holdB[4] = QStringLiteral("veth-b");
        QVERIFY(a_->inHost(holdA).ok());
        QVERIFY(b_->inHost(holdB).ok());
        const auto goA =
            a_->ctl({QStringLiteral("--no-wait"), QStringLiteral("mode"), QStringLiteral("other")});
        const auto goB =
            b_->ctl({QStringLiteral("--no-wait"), QStringLiteral("mode"), QStringLiteral("other")});
        const bool bothDriving = bothIn(QStringLiteral("peer"), switchMs);
        const QStringList free{QStringLiteral("tc"),
                               QStringLiteral("qdisc"),
                               QStringLiteral("del"),
                               QStringLiteral("dev"),
                               QString(),
                               QStringLiteral("root")};
        QStringList freeA = free;
        freeA[4] = QStringLiteral("veth-a");
        QStringList freeB = free;
        freeB[4] = QStringLiteral("veth-b");
        QVERIFY(a_->inHost(freeA).ok());
        QVERIFY(b_->inHost(freeB).ok());
        QVERIFY2(goA.ok() && goB.ok(), QByteArray(goA.err + goB.err).constData());
        QVERIFY2(bothDriving, both().constData());

        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());
        QCOMPARE(a_->text(QStringLiteral("linkState")), QStringLiteral("connected"));
        QCOMPARE(b_->text(QStringLiteral("linkState")), QStringLiteral("connected"));
        QCOMPARE(a_->property(QStringLiteral("isBeingControlled")).toBool(), false);
        QCOMPARE(b_->property(QStringLiteral("isBeingControlled")).toBool(), false);
    }

    void linkCut_whileADrivesB_bothSeparateNothingHeldAndLinkReturns() {
        XTestClient& xa = a_->x();
        XTestClient& xb = b_->x();
        const auto mode = a_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        QVERIFY2(mode.ok(), QByteArray(mode.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());

        // Shift, a letter and the left button held down on A, hence on B.
        const int shiftB = keycode(xb, XK_Shift_L);
        const int letterB = keycode(xb, XK_k);
        xb.clear();
        xa.physicalKey(keycode(xa, XK_Shift_L), true);
        xa.physicalKey(keycode(xa, XK_k), true);
        xa.physicalButton(1, true);
        xa.flush();
        QVERIFY2(
            xb.waitFor([](const Event& e) { return e.type == XI_ButtonPress && e.detail == 1; },
                       inputMs, idle()),
            both().constData());
        QVERIFY(xb.keysDown()[static_cast<size_t>(shiftB)]);
        QVERIFY(xb.keysDown()[static_cast<size_t>(letterB)]);
        QVERIFY(xb.buttonsDown() & Button1Mask);

        // The cable is pulled.
        QElapsedTimer cut;
        cut.start();
        QVERIFY(a_->inHost({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                            QStringLiteral("veth-a"), QStringLiteral("down")})
                    .ok());
        QVERIFY2(bothIn(QStringLiteral("separate"), linkLossMs), both().constData());
        qInfo("both separate %lld ms after the link went down", cut.elapsed());
        QVERIFY(a_->text(QStringLiteral("linkState")) != QStringLiteral("connected"));
        QVERIFY(b_->text(QStringLiteral("linkState")) != QStringLiteral("connected"));
        // Nothing stays pressed on B.
        QCOMPARE(keysDownText(xb), QString());
        QCOMPARE(xb.buttonsDown(), 0u);
        // A has its own keyboard and mouse back: its window sees the held keys let go.
        xa.clear();
        xa.physicalButton(1, false);
        xa.physicalKey(keycode(xa, XK_k), false);
        xa.physicalKey(keycode(xa, XK_Shift_L), false);
        xa.physicalTap(keycode(xa, XK_z));
        const int zA = keycode(xa, XK_z);
        QVERIFY2(xa.waitFor([&](const Event& e) { return e.type == XI_KeyPress && e.detail == zA; },
                            inputMs, idle()),
                 "A's own window gets A's keyboard after the link loss");

        // The cable is back: the link returns by itself.
        QVERIFY(a_->inHost({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                            QStringLiteral("veth-a"), QStringLiteral("up")})
                    .ok());
        QVERIFY2(bothConnected(connectMs), both().constData());
        QCOMPARE(a_->text(QStringLiteral("controlMode")), QStringLiteral("separate"));
        QCOMPARE(b_->text(QStringLiteral("controlMode")), QStringLiteral("separate"));
    }

    void restart_ofOneProgram_comesBackPairedAndConnected() {
        const QString nameB = b_->text(QStringLiteral("computerName"));
        QVERIFY(a_->stopProgram());
        QVERIFY2(b_->waitUntil(
                     [&] {
                         return b_->text(QStringLiteral("linkState")) !=
                                QStringLiteral("connected");
                     },
                     linkLossMs),
                 both().constData());
        QString error;
        QVERIFY2(a_->startProgram({}, &error), qPrintable(error));
        // The keyring answers on the program's loop, a moment after its bus name is up.
        QVERIFY2(a_->waitUntil([&] { return a_->peer().value(QStringLiteral("name")) == nameB; },
                               connectMs),
                 both().constData());
        QVERIFY2(bothConnected(connectMs), both().constData());
        // And it works: A drives B again.
        const auto mode = a_->ctl({QStringLiteral("mode"), QStringLiteral("other")});
        QVERIFY2(mode.ok(), QByteArray(mode.err + both()).constData());
        QVERIFY2(modes(QStringLiteral("peer"), QStringLiteral("thisMac"), switchMs),
                 both().constData());
        const auto back = a_->ctl({QStringLiteral("mode"), QStringLiteral("separate")});
        QVERIFY2(back.ok(), QByteArray(back.err + both()).constData());
        QVERIFY2(bothIn(QStringLiteral("separate"), switchMs), both().constData());
    }

    void clipboard_copiedOnA_pastedOnBAfterSwitch_sameBytes_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("UTF-8 text")
            << QStringLiteral("UTF8_STRING")
            << QByteArrayLiteral("gr\xc3\xbc\xc3\x9f dich \xf0\x9f\x98\x80\n\tzwei");
        QTest::newRow("HTML") << QStringLiteral("text/html")
                              << QByteArrayLiteral("<p>Hello <b>there</b></p>");
        QTest::newRow("PNG image, 10 MB")
            << QStringLiteral("image/png") << pngBytes(10 * 1000 * 1000);
    }
    void clipboard_copiedOnA_pastedOnBAfterSwitch_sameBytes() {
        QFETCH(QString, target);
        QFETCH(QByteArray, bytes);
        QVERIFY(copy(*a_, target, bytes));
        const qsizetype mark = b_->programOutput().size();
        QVERIFY2(toB(), both().constData());
        // A large item is B's clipboard at once, and crosses only when something pastes it.
        if (bytes.size() > 256 * 1024) {
            QVERIFY2(
                b_->waitUntil(
                    [&] { return b_->programOutput().mid(mark).contains("held for the paste"); },
                    10000),
                both().constData());
            QVERIFY(!b_->programOutput().mid(mark).contains("fetching"));
        }
        const bool arrived = b_->waitUntil([&] { return paste(*b_, target) == bytes; }, 20000);
        const std::optional<QByteArray> got = paste(*b_, target);
        QVERIFY2(arrived, qPrintable(QStringLiteral("%1 bytes on B, %2 offered")
                                         .arg(got ? got->size() : -1)
                                         .arg(bytes.size())));
        if (bytes.size() > 256 * 1024)
            QVERIFY(b_->waitUntil(
                [&] {
                    return b_->programOutput().mid(mark).contains("a program pastes: fetching");
                },
                10000));
        QCOMPARE(a_->text(QStringLiteral("linkState")), QStringLiteral("connected"));
        QVERIFY2(backToA(), both().constData());
        // And back: what B held goes to A with control.
        QVERIFY(a_->waitUntil([&] { return paste(*a_, target) == bytes; }, 20000));
    }

    void clipboard_htmlWithItsText_bothTypesArrive() {
        const QByteArray html = QByteArrayLiteral("<ul><li>one</li><li>two</li></ul>");
        const QByteArray text = QByteArrayLiteral("one\ntwo");
        auto owner = a_->startInSession(
            {QStringLiteral(TW_E2E_CLIPBOARD_OWNER), QStringLiteral("text/html"),
             hostFile(*a_, QStringLiteral("clip.html"), html), QStringLiteral("text/plain"),
             hostFile(*a_, QStringLiteral("clip.txt"), text)});
        QVERIFY(owner->waitForReadyRead(10000));
        QCOMPARE(owner->readLine().trimmed(), QByteArrayLiteral("OWNER"));
        QVERIFY2(toB(), both().constData());
        QVERIFY(
            b_->waitUntil([&] { return paste(*b_, QStringLiteral("text/html")) == html; }, 10000));
        QCOMPARE(paste(*b_, QStringLiteral("UTF8_STRING")), std::optional<QByteArray>(text));
        QVERIFY2(backToA(), both().constData());
        // Both types come back to A with control, in place of the owner's.
        QVERIFY(
            a_->waitUntil([&] { return paste(*a_, QStringLiteral("text/html")) == html; }, 10000));
        QCOMPARE(paste(*a_, QStringLiteral("UTF8_STRING")), std::optional<QByteArray>(text));
        QVERIFY(owner->state() == QProcess::NotRunning || owner->waitForFinished(10000));
    }

    void clipboard_secretOrSharingOff_nothingSent_data() {
        QTest::addColumn<bool>("secret");
        QTest::newRow("marked secret by a password manager") << true;
        QTest::newRow("sharing off on A") << false;
    }
    void clipboard_secretOrSharingOff_nothingSent() {
        QFETCH(bool, secret);
        const QByteArray before = QByteArrayLiteral("held by B");
        QVERIFY(copy(*b_, QStringLiteral("UTF8_STRING"), before));
        const QByteArray password = QByteArrayLiteral("hunter2");
        std::unique_ptr<QProcess> owner;
        if (secret) {
            owner = a_->startInSession(
                {QStringLiteral(TW_E2E_CLIPBOARD_OWNER), QStringLiteral("text/plain"),
                 hostFile(*a_, QStringLiteral("clip.txt"), password),
                 QStringLiteral("x-kde-passwordManagerHint"),
                 hostFile(*a_, QStringLiteral("clip.hint"), QByteArrayLiteral("secret"))});
            QVERIFY(owner->waitForReadyRead(10000));
            QCOMPARE(owner->readLine().trimmed(), QByteArrayLiteral("OWNER"));
        } else {
            QVERIFY(a_->ctl({QStringLiteral("clipboard"), QStringLiteral("off")}).ok());
            QVERIFY(copy(*a_, QStringLiteral("UTF8_STRING"), password));
        }
        QVERIFY(paste(*a_, QStringLiteral("UTF8_STRING")) == password);
        QVERIFY2(toB(), both().constData());
        // Nothing is expected: give a transfer the time a text takes many times over.
        QVERIFY(!b_->waitUntil([&] { return paste(*b_, QStringLiteral("UTF8_STRING")) != before; },
                               2000));
        QVERIFY2(backToA(), both().constData());
        if (secret) {
            // B's clipboard came back to A with control, in place of the secret.
            QVERIFY(a_->waitUntil(
                [&] { return paste(*a_, QStringLiteral("UTF8_STRING")) == before; }, 10000));
            // It lost the clipboard to A's program and ended (perhaps already).
            QVERIFY(owner->state() == QProcess::NotRunning || owner->waitForFinished(10000));
        } else {
            QVERIFY(!a_->waitUntil(
                [&] { return paste(*a_, QStringLiteral("UTF8_STRING")) != password; }, 2000));
            const auto status = a_->ctl({QStringLiteral("status")});
            QVERIFY(status.out.contains("Clipboard sharing: off"));
            QVERIFY(a_->ctl({QStringLiteral("clipboard"), QStringLiteral("on")}).ok());
        }
    }

    void unpair_onA_removesThePairingOnBoth() {
        const auto unpaired = a_->ctl({QStringLiteral("unpair")});
        QVERIFY2(unpaired.ok(), QByteArray(unpaired.err + both()).constData());
        const QString none = QStringLiteral("unpaired");
        QVERIFY2(a_->waitFor(QStringLiteral("linkState"), none, 5000), both().constData());
        QVERIFY2(b_->waitFor(QStringLiteral("linkState"), none, 5000), both().constData());
        QVERIFY(a_->peer().isEmpty());
        QVERIFY(b_->peer().isEmpty());
        QVERIFY(!a_->keyringPeerRecord());
        QVERIFY(!b_->keyringPeerRecord());
    }

    void cleanupTestCase() {
        if (a_)
            a_->closeX();
        if (b_)
            b_->closeX();
        b_.reset();
        a_.reset();
    }
};

QTEST_GUILESS_MAIN(TestE2eTwoHosts)
#include "tst_e2e_twohosts.moc"
