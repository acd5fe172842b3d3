// Recording a shortcut on Wayland against a real headless sway: no client sees another's keys,
// so the capture window takes them while recording, and the recording rules of X11 decide.
// The test client's virtual keyboard and pointer stand in for the physical devices.
#include "capturefixture.h"
#include "swayservices.h"

#include "input/inputcapture.h"
#include "platform/wayland/waylandeventservices.h"

#include <QTest>

#include <unistd.h>

using namespace tw;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 5000;

QStringList keyLines(const QStringList& lines) {
    QStringList keys;
    for (const QString& l : lines) {
        if (l.startsWith(u"key "_s) || l.startsWith(u"button "_s))
            keys << l;
    }
    return keys;
}

} // namespace

class TstWaylandRecording : public QObject {
    Q_OBJECT

  private:
    SwaySession sway_;
    CaptureFixture c_;
    std::optional<std::optional<Hotkey>> recorded_;
    bool lost_ = false;

    // Recording, with the capture window focused over the client's window.
    bool startRecording() {
        if (!c_.start(
                sway_.clientEnvironment(), 1, [this] { return SwayServices::open(sway_); },
                u"abs 640 400"_s))
            return false;
        recorded_.reset();
        lost_ = false;
        // As the program does: a loss ends the recording as Cancel would.
        c_.services->setOnRemoteGrabLost([this] {
            lost_ = true;
            c_.capture->clearOnRecord();
        });
        c_.capture->setOnRecord([this](std::optional<Hotkey> hotkey) { recorded_ = hotkey; });
        if (!QTest::qWaitFor([this] { return c_.services->capture().focused(); }, waitMs))
            return false;
        c_.client->mark();
        return true;
    }

  private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("needs root: runs sway as a throwaway user, as compositors refuse root");
        QString error;
        // The binding shows the inhibitor at work: without it sway would take the combination.
        QVERIFY2(sway_.start(QByteArray(SwaySession::lockingConfig) +
                                 "bindsym Mod4+Shift+F5 exec true\n",
                             &error),
                 qPrintable(error));
    }

    void cleanup() { c_.reset(); }

    void cleanupTestCase() { sway_.stop(); }

    void recording_physicalKeys_decidedByTheRecordingRules_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<Hotkey>("expected");
        QTest::newRow("control option K")
            << QStringList{u"key 29 1"_s, u"key 56 1"_s, u"key 37 1"_s} << true
            << Hotkey{0x28, EventFlag::control | EventFlag::option};
        QTest::newRow("a plain key goes on waiting; the compositor's own binding is taken")
            << QStringList{u"key 30 1"_s, u"key 30 0"_s, u"key 125 1"_s, u"key 42 1"_s,
                           u"key 63 1"_s}
            << true << Hotkey{0x60, EventFlag::shift | EventFlag::command};
        QTest::newRow("Escape cancels") << QStringList{u"key 1 1"_s} << false << Hotkey{};
    }
    void recording_physicalKeys_decidedByTheRecordingRules() {
        QFETCH(QStringList, commands);
        QFETCH(bool, recorded);
        QFETCH(Hotkey, expected);
        QVERIFY(startRecording());
        // No lock: the pointer stays the user's.
        QVERIFY(!c_.services->capture().pointerLocked());
        for (const QString& command : commands)
            QVERIFY(c_.client->send(command));
        QTRY_VERIFY_WITH_TIMEOUT(recorded_.has_value(), waitMs);
        QCOMPARE(recorded_->has_value(), recorded);
        if (recorded)
            QCOMPARE(**recorded_, expected);
        QTRY_VERIFY_WITH_TIMEOUT(!c_.services->capture().shown(), waitMs);
        // Neither the client's window nor sway's binding saw the keys.
        QCOMPARE(keyLines(c_.client->since()), QStringList{});
        QVERIFY(!lost_);
    }

    void recording_focusTakenByAnotherWindow_endsAsOnCancel() {
        QVERIFY(startRecording());
        QVERIFY(c_.client->send(u"window"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sway_.swaymsg({u"[title=\"twinhollow other\"] focus"_s}), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(lost_, waitMs);
        QVERIFY(!c_.capture->isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(!c_.services->capture().shown(), waitMs);
        // What the other window's keyboard gets is the user's again.
        c_.client->mark();
        QVERIFY(c_.client->send(u"key 30 1"_s));
        QTRY_VERIFY_WITH_TIMEOUT(c_.client->last(u"key "_s).startsWith(u"key 30"_s), waitMs);
        QVERIFY(!recorded_);
    }

    void recording_click_endsAsOnCancel() {
        QVERIFY(startRecording());
        // Sway gives the pointer to a new window once it moves.
        QVERIFY(c_.client->send(u"rel 1 0"_s));
        QVERIFY(c_.client->send(u"button 272 1"_s));
        QVERIFY(c_.client->send(u"button 272 0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(lost_, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!c_.services->capture().shown(), waitMs);
        QVERIFY(!recorded_);
    }
};

QTEST_GUILESS_MAIN(TstWaylandRecording)
#include "tst_waylandrecording.moc"
