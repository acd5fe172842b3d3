// Remote mode on GNOME's compositor: a real headless mutter, its remote-desktop session posting
// the "physical" input, the test client's window showing what still reaches other programs.
#include "capturefixture.h"
#include "muttersession.h"

#include "core/message.h"
#include "input/inputcapture.h"
#include "platform/wayland/waylandeventservices.h"

#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 5000;
constexpr std::uint64_t nc = EventFlag::nonCoalesced;
constexpr std::uint64_t leftShift = EventFlag::shift | EventFlag::leftShift;

} // namespace

class TstWaylandCaptureMutter : public QObject {
    Q_OBJECT

  private:
    MutterSession mutter_;
    CaptureFixture c_;

    bool open() {
        return c_.start(mutter_.clientEnvironment(), 1, [this] {
            return WaylandEventServices::open({}, QFile::encodeName(mutter_.waylandSocket()));
        });
    }

    // The commands of the sway test client, posted through mutter's remote-desktop session.
    bool post(const QString& command) { return mutter_.post(command); }

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs mutter as a throwaway user, as compositors refuse root");
        QString error;
        QVERIFY2(mutter_.start(&error), qPrintable(error));
        QVERIFY2(mutter_.startInput(&error), qPrintable(error));
        QVERIFY(mutter_.makeDevices());
    }

    void cleanup() { c_.reset(); }

    void cleanupTestCase() { mutter_.stop(); }

    void inputMonitoring_mutterOffersLockAndRelativeMotion_granted() {
        QVERIFY(open());
        QVERIFY(c_.services->listenEventAccess());
        // No virtual keyboard or pointer here: posting is another backend's.
        QVERIFY(!c_.services->accessibilityTrusted());
    }

    void remote_physicalInput_forwarded_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<Messages>("expected");
        QTest::newRow("shifted key")
            << QStringList{u"key 42 1"_s, u"key 30 1"_s, u"key 30 0"_s, u"key 42 0"_s}
            << Messages{msg::Flags{0x38, nc | leftShift}, msg::Key{0x00, true, nc | leftShift},
                        msg::Key{0x00, false, nc | leftShift}, msg::Flags{0x38, nc}};
        // Mutter stamps these with its own clock, so a double click would depend on the
        // machine's speed; the sway test counts clicks with the client's own times.
        QTest::newRow("right click")
            << QStringList{u"button 273 1"_s, u"button 273 0"_s}
            << Messages{msg::MouseButton{1, true, 1, nc}, msg::MouseButton{1, false, 1, nc}};
        QTest::newRow("motion") << QStringList{u"rel 6 -4"_s} << Messages{msg::MouseMove{6, -4}};
        ScrollData up;
        up.delta1 = 1;
        up.fixed1 = 1;
        up.point1 = 10;
        up.flags = nc;
        // Mutter sends each step in a frame of its own, as X delivers wheel clicks.
        QTest::newRow("wheel up two")
            << QStringList{u"wheel 0 -2"_s} << Messages{msg::Scroll{up}, msg::Scroll{up}};
    }
    void remote_physicalInput_forwarded() {
        QFETCH(QStringList, commands);
        QFETCH(Messages, expected);
        QVERIFY(open());
        c_.capture->setRemote(true);
        QVERIFY(!c_.services->remoteGrabRefused());
        QTRY_VERIFY_WITH_TIMEOUT(c_.services->capture().pointerLocked(), waitMs);
        c_.client->mark();
        for (const QString& command : commands)
            QVERIFY2(post(command), qPrintable(command));
        QTRY_VERIFY2_WITH_TIMEOUT(c_.messages.size() >= expected.size(),
                                  qPrintable(CaptureFixture::describe(c_.messages)), waitMs);
        QVERIFY2(c_.messages == expected, qPrintable(CaptureFixture::describe(c_.messages)));
        for (const QString& line : c_.client->since()) {
            QVERIFY2(!line.startsWith(u"key ") && !line.startsWith(u"button ") &&
                         !line.startsWith(u"motion "),
                     qPrintable(line));
        }
    }

    void remote_goToThisMac_reportedNotForwarded() {
        QVERIFY(open());
        c_.capture->setRemote(true);
        QVERIFY(!c_.services->remoteGrabRefused());
        for (const char* c : {"key 29 1", "key 56 1", "key 125 1", "key 105 1", "key 105 0",
                              "key 125 0", "key 56 0", "key 29 0"})
            QVERIFY(post(QString::fromLatin1(c)));
        QTRY_COMPARE_WITH_TIMEOUT(c_.hotkeys, std::vector<HotkeyKind>{HotkeyKind::thisMac}, waitMs);
        c_.capture->setRemote(false);
        QVERIFY(!c_.services->capture().shown());
    }

    void remote_newWindowTakesTheFocus_lossReported() {
        QVERIFY(open());
        bool lost = false;
        c_.services->setOnRemoteGrabLost([&lost] { lost = true; });
        c_.capture->setRemote(true);
        QVERIFY(!c_.services->remoteGrabRefused());
        QVERIFY(c_.client->send(u"window"_s));
        QTRY_VERIFY_WITH_TIMEOUT(lost, waitMs);
        c_.capture->setRemote(false);
        QVERIFY(!c_.services->capture().shown());
    }

    // Control is back and the window lingers for the clipboard: another window taking the
    // focus then ends nothing, and is no loss to report.
    void lingering_newWindowTakesTheFocus_noLossReported() {
        QVERIFY(open());
        bool lost = false;
        c_.services->setOnRemoteGrabLost([&lost] { lost = true; });
        c_.services->capture().setLinger(waitMs * 10);
        c_.capture->setRemote(true);
        QVERIFY(!c_.services->remoteGrabRefused());
        c_.capture->setRemote(false);
        QVERIFY(c_.services->capture().lingering());
        QVERIFY(!c_.services->capture().pointerLocked());
        QVERIFY(c_.client->send(u"window"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!c_.services->capture().focused(), waitMs);
        bool handled = false;
        QTimer::singleShot(0, [&handled] { handled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(handled, waitMs);
        QVERIFY(!lost);
        // Driving again: a window of its own, locked again.
        c_.capture->setRemote(true);
        QVERIFY(!c_.services->capture().lingering());
        c_.capture->setRemote(false);
        c_.services->capture().endLinger();
        QVERIFY(!c_.services->capture().shown());
    }
};

QTEST_GUILESS_MAIN(TstWaylandCaptureMutter)
#include "tst_waylandcapturemutter.moc"
