// The clipboard going along with control, between two application states joined by the real
// peer link over TLS on 127.0.0.1.

#include "appfixture.h"

#include "app/clipboardsync.h"

#include <QTest>

using namespace tw;
using namespace tw::test;

using Mode = AppState::ControlMode;
using Link = AppState::LinkState;

namespace {

// Upper bounds in milliseconds. The QTRY macros go on as soon as their condition holds, so
// generous values cost time in a failing run alone.
constexpr int linkBound = 10000;
constexpr int messageBound = 5000;

// Two different texts, so that a comparison tells whose clipboard has arrived.
const Clipboard::Content textA{{ClipboardSync::typeText, QByteArrayLiteral("from A")}};
const Clipboard::Content textB{{ClipboardSync::typeText, QByteArrayLiteral("from B")}};

} // namespace

class TestAppStateClipboard : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        // Both machines keep a reference to the discovery, so it has to exist before them, and
        // cleanup() lets it go after them.
        discovery_ = std::make_unique<FakeDiscovery>();
        a_ = std::make_unique<Machine>(QStringLiteral("BBBB-A"), QStringLiteral("Studio"),
                                       *discovery_);
        b_ = std::make_unique<Machine>(QStringLiteral("AAAA-B"), QStringLiteral("Laptop"),
                                       *discovery_);
        // Each side stores the other's identity with the same key. The records must be in the
        // keychain before start() builds the states.
        a_->storePeer({b_->identity.id, b_->identity.name, sessionKey()});
        b_->storePeer({a_->identity.id, a_->identity.name, sessionKey()});
        // start() reads this flag when it hands over the services; changing it later has no effect
        // on a running state.
        a_->withClipboard = true;
        b_->withClipboard = true;
        a_->clipboard.clipboard = textA;
        b_->clipboard.clipboard = textB;
    }
    void cleanup() {
        a_.reset();
        b_.reset();
        discovery_.reset();
    }

    void controlPasses_clipboardOfTheMachineLeftIsTaken() {
        connectBoth();
        a_->state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b_->clipboard.clipboard, textA, messageBound);
        QCOMPARE(b_->state->controlMode(), Mode::thisMac);

        // Copied on B while A drives it; control comes back to A with it.
        const Clipboard::Content copied{{ClipboardSync::typeText, QByteArrayLiteral("copied")}};
        b_->clipboard.clipboard = copied;
        a_->state->setControlMode(Mode::separate);
        QTRY_COMPARE_WITH_TIMEOUT(a_->clipboard.clipboard, copied, messageBound);
        // The one write is the text that came back from B: the direct assignment in init() is not
        // counted, and giving control away wrote nothing on A.
        QCOMPARE(a_->clipboard.writes, 1);
        QVERIFY(a_->state->notice() == std::nullopt);
    }

    void peerWithoutExtension_sendsNothingOfIt() {
        b_->withClipboard = false; // speaks the fifteen cases only
        connectBoth();
        // connectBoth() skips its wait for the announcements here, because one side has no
        // clipboard.
        QVERIFY(a_->state->link().peerExtensions().empty());
        a_->state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, messageBound);
        a_->state->setControlMode(Mode::separate);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, messageBound);
        // The names carry no values: the first "activate" starts the driving, the last one ends it
        // after the release. A clipboard message to B would show up as a further entry.
        QCOMPARE(b_->inbound, (QStringList{QStringLiteral("activate"), QStringLiteral("releaseAll"),
                                           QStringLiteral("activate")}));
        QCOMPARE(a_->state->linkState(), Link::connected);
    }

    void sharingOff_nothingOffered_andStored() {
        connectBoth();
        // Switched off after connectBoth() has seen the announcements, so B knows that A speaks
        // the extension and still must get no offer.
        a_->state->setClipboardSharing(false);
        QVERIFY(!a_->state->clipboardSharing());
        QCOMPARE(a_->settings.value(AppState::clipboardSharingKey).toBool(), false);
        a_->state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::thisMac, messageBound);
        // A marker after the switch: everything sent before it has arrived.
        a_->state->setControlMode(Mode::separate);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, messageBound);
        QCOMPARE(b_->clipboard.writes, 0);
        QVERIFY(!b_->inbound.contains(QStringLiteral("clipboardOffer")));
        // B's offer on the way back is let go unanswered.
        QCOMPARE(a_->clipboard.writes, 0);
        QVERIFY(!b_->inbound.contains(QStringLiteral("clipboardFetch")));
    }

    void secureInputOnDrivenMachine_itsClipboardStays() {
        connectBoth();
        a_->state->setControlMode(Mode::peer);
        QTRY_COMPARE_WITH_TIMEOUT(b_->clipboard.clipboard, textA, messageBound);
        b_->clipboard.clipboard = textB;
        // Set before control goes back, because the offer would leave together with the release.
        b_->events.secureInput = true; // a password field on B
        a_->state->setControlMode(Mode::separate);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->controlMode(), Mode::separate, messageBound);
        QTest::qWait(100); // an offer would have left with the release; none may follow
        QVERIFY(!a_->inbound.contains(QStringLiteral("clipboardOffer")));
        QCOMPARE(a_->clipboard.clipboard, textA);
    }

    void settingStored_readAtStart() {
        // Written before start(), so that the state finds it when it is built. B is not needed and
        // stays unstarted.
        a_->settings.setValue(AppState::clipboardSharingKey, false);
        a_->start();
        QVERIFY(!a_->state->clipboardSharing());
        // Having a clipboard and sharing it are separate: the stored setting turns off the second
        // and leaves the first.
        QVERIFY(a_->state->clipboardAvailable());
    }

  private:
    void connectBoth() {
        // Both are started before either wait, since neither can connect alone.
        a_->start();
        b_->start();
        QTRY_COMPARE_WITH_TIMEOUT(a_->state->linkState(), Link::connected, linkBound);
        QTRY_COMPARE_WITH_TIMEOUT(b_->state->linkState(), Link::connected, linkBound);
        // Both announcements arrived (sent right after hello).
        if (a_->withClipboard && b_->withClipboard) {
            // Without this wait a test could switch control while the peer's extensions are still
            // unknown.
            QTRY_VERIFY_WITH_TIMEOUT(a_->state->link().peerSpeaks(QStringLiteral("clipboard")) &&
                                         b_->state->link().peerSpeaks(QStringLiteral("clipboard")),
                                     messageBound);
        }
        // Wrapped after the waits, so that announcements already seen stay out of the recorded
        // lists.
        a_->recordInbound();
        b_->recordInbound();
    }

    std::unique_ptr<FakeDiscovery> discovery_;
    std::unique_ptr<Machine> a_;
    std::unique_ptr<Machine> b_;
};

QTEST_GUILESS_MAIN(TestAppStateClipboard)
#include "tst_appstate_clipboard.moc"
