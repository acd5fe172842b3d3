// The log lines of a pairing and of the link that follows (real TLS-PSK on 127.0.0.1, service
// discovery in memory) and of input let go for the peer. The journal keeps what they say, so
// none may carry a secret or say which key.

#include "fake/fakeeventservices.h"
#include "fakediscovery.h"
#include "fakepathmonitor.h"
#include "fakewakemonitor.h"
#include "manualclock.h"
#include "platform/net/tlsnetwork.h"

#include "core/logging.h"
#include "core/transport.h"
#include "input/inputinjector.h"
#include "link/pairinghost.h"
#include "link/pairingjoiner.h"
#include "link/peerlink.h"

#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

using namespace tw;

namespace {

// Captures log lines through a Qt message handler and checks their category, level and text, then
// searches them for the pairing code and keys in several encodings. The capturing tests share one
// list: they clear it, install the handler, run the real classes, put the old handler back and
// then read the list. The longest test pairs a host with a joiner over loopback, hands the
// resulting key to two links, and makes one of them drop the connection by moving its manual
// clock. The remaining tests check the filter rules, the message pattern and the recognition of
// the journal stream directly.
const DeviceIdentity hostIdentity{QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A"),
                                  QStringLiteral("Host Mac")};
const DeviceIdentity joinerIdentity{QStringLiteral("9F8E7D6C-0000-4000-8000-00000000000B"),
                                    QStringLiteral("Joiner Mac")};
const QString code = QStringLiteral("K7M2QX");
constexpr int bound = 10000; // ms

struct Line {
    QString category;
    QtMsgType type;
    QString text;
};
// Shared by the handler and the tests. It must be cleared before a capture, or lines of an earlier
// test would satisfy logged().
QList<Line> captured;

// Qt passes the bare message here, before the message pattern is applied, so the checks see the
// text without level or time prefix.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    captured.append({QString::fromLatin1(context.category), type, text});
}

// The three conditions must hold for the same line: category and level exactly, the text as a
// case-sensitive part.
bool logged(const char* category, QtMsgType type, const QString& part) {
    for (const Line& line : captured) {
        if (line.category == QLatin1String(category) && line.type == type &&
            line.text.contains(part))
            return true;
    }
    return false;
}

// The forms a secret of these bytes could take in a line.
QStringList forms(const QByteArray& secret) {
    QStringList out;
    // The single byte 0xFB, for example, gives "fb", "FB", "+w==" and "-w": the URL alphabet and
    // the dropped padding make the last one differ from plain Base64.
    for (const QByteArray& form :
         {secret.toHex(), secret.toHex().toUpper(), secret.toBase64(),
          secret.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)})
        out << QString::fromLatin1(form);
    return out;
}

// tick: how often it pings and checks for silence.
struct LinkSide {
    LinkSide(const DeviceIdentity& identity, Network& network, Discovery& discovery, double tick)
        : link(identity, network, discovery, path, wake, clock, intervals(tick)) {
        // Stays true once a hello has come, whatever messages follow.
        link.onMessage = [this](const Message& message) {
            greeted = greeted || std::holds_alternative<msg::Hello>(message);
        };
    }
    // Static because it is called from the constructor's initializer list; apart from tick the
    // intervals keep PeerLink's defaults.
    static PeerLink::Intervals intervals(double tick) {
        PeerLink::Intervals intervals;
        intervals.tick = tick;
        return intervals;
    }
    bool greeted = false;
    FakePathMonitor path;
    FakeWakeMonitor wake;
    ManualClock clock;
    // Declared last: the link is handed path, wake and clock, so they must be constructed before
    // it and destroyed after it.
    PeerLink link;
};

} // namespace

class TestLinkLog : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void filterRules_verboseTurnsOnDebug_data() {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("default") << false;
        QTest::newRow("--verbose") << true;
    }
    void filterRules_verboseTurnsOnDebug() {
        QFETCH(bool, verbose);
        QLoggingCategory::setFilterRules(Logging::filterRules(verbose));
        for (const QLoggingCategory* category :
             {&lcLink(), &lcPairing(), &lcInput(), &lcDiscovery(), &lcControl()}) {
            // Only debug output follows the switch; info and warning must stay on in both rows.
            QCOMPARE(category->isDebugEnabled(), verbose);
            QVERIFY(category->isInfoEnabled());
            QVERIFY(category->isWarningEnabled());
        }
    }

    void messagePattern_journalGetsNoTimestamp() {
        // File, line and function are left out, so the formatted text depends on nothing but
        // level, category and message.
        const QMessageLogContext context(nullptr, 0, nullptr, "twinhollow.link");
        const QString text = QStringLiteral("link connected");
        qSetMessagePattern(Logging::messagePattern(true));
        // The <6> is the syslog level for info, which the journal takes as the priority of the
        // line.
        QCOMPARE(qFormatLogMessage(QtInfoMsg, context, text),
                 QStringLiteral("<6>twinhollow.link info: link connected"));
        qSetMessagePattern(Logging::messagePattern(false));
        const QString stamped = qFormatLogMessage(QtWarningMsg, context, text);
        // The anchors make this the whole line: a time with milliseconds, one space, then category
        // and level, with no <4> in front.
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )"
                                                   R"(twinhollow\.link warning: link connected$)"))
                     .match(stamped)
                     .hasMatch(),
                 qPrintable(stamped));
    }

    // Keys held for the peer are let go when the link ends: the line counts them.
    void inputRelease_saysHowManyNeverWhich() {
        // The release line is a debug line, so without verbose logging there would be nothing to
        // find.
        Logging::setUp(true);
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        FakeEventServices services;
        ManualClock clock;
        InputInjector injector(services, clock);
        injector.handle(msg::Key{117, true, 0, false});
        injector.handle(msg::Key{121, true, 0, false});
        injector.releaseAll();
        // Restored before the checks, because a failing QVERIFY2 returns from the test at once and
        // would leave the handler installed.
        qInstallMessageHandler(previous);
        Logging::setUp(false);

        QVERIFY(logged("twinhollow.input", QtDebugMsg, QStringLiteral("releasing 2 keys")));
        for (const Line& line : std::as_const(captured)) {
            QVERIFY2(!line.text.contains(QStringLiteral("117")) &&
                         !line.text.contains(QStringLiteral("121")),
                     qPrintable(line.text));
        }
    }

    // Only the stream systemd named is the journal; a child with its own standard error is not.
    void stderrIsJournal_comparesTheStream() {
        struct stat st {};
        QCOMPARE(::fstat(2, &st), 0);
        // JOURNAL_STREAM holds device and inode number of the stream in decimal, joined by a
        // colon; this builds the value that matches descriptor 2.
        const QByteArray ours = QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                                QByteArray::number(static_cast<qulonglong>(st.st_ino));
        const QByteArray saved = qgetenv("JOURNAL_STREAM");
        qputenv("JOURNAL_STREAM", ours);
        QVERIFY(Logging::stderrIsJournal());
        // One more digit names another inode: 12:34 would become 12:341.
        qputenv("JOURNAL_STREAM", ours + '1');
        QVERIFY(!Logging::stderrIsJournal());
        qunsetenv("JOURNAL_STREAM");
        QVERIFY(!Logging::stderrIsJournal());
        if (!saved.isEmpty())
            qputenv("JOURNAL_STREAM", saved);
    }

    void pairingAndLink_logWithoutSecrets() {
        Logging::setUp(true); // debug lines too: none of them may leak either
        captured.clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);

        TlsNetwork network{QHostAddress(QHostAddress::LocalHost)};
        FakeDiscovery discovery;
        // Both results live outside the block below, since the callbacks fill them and they are
        // read after host and joiner are gone.
        std::optional<PairedPeer> hostSaw;
        std::optional<PairingJoiner::Result> joinerGot;
        {
            PairingHost host(hostIdentity, network, discovery, 60.0, code);
            host.onPaired = [&](const PairedPeer& peer) { hostSaw = peer; };
            PairingJoiner joiner(joinerIdentity, network, discovery);
            QList<PairingJoiner::Host> hosts;
            joiner.onHostsChanged = [&](const QList<PairingJoiner::Host>& list) { hosts = list; };
            QCOMPARE(host.start(), std::optional<NetError>());
            joiner.startBrowsing();
            QTRY_VERIFY_WITH_TIMEOUT(!hosts.isEmpty(), bound);
            joiner.join(hosts.first(), code,
                        [&](const PairingJoiner::Result& r) { joinerGot = r; });
            // The two sides finish independently, so the wait needs both results before either is
            // dereferenced.
            QTRY_VERIFY_WITH_TIMEOUT(hostSaw && joinerGot, bound);
        }
        QVERIFY(std::holds_alternative<PairedPeer>(*joinerGot));
        const QByteArray key = hostSaw->key;
        QCOMPARE(std::get<PairedPeer>(*joinerGot).key, key);

        {
            // a dials and then stays quiet; b checks often.
            LinkSide a(hostIdentity, network, discovery, 1000.0);
            LinkSide b(joinerIdentity, network, discovery, 0.02);
            // Each side gets the other's identity and the same paired key.
            a.link.setPeer(PairedPeer{joinerIdentity.id, joinerIdentity.name, key});
            b.link.setPeer(PairedPeer{hostIdentity.id, hostIdentity.name, key});
            QTRY_COMPARE_WITH_TIMEOUT(a.link.state(), PeerLink::State::connected, bound);
            // Waiting for the hello too means the connection has carried a message before b's
            // clock jumps.
            QTRY_VERIFY_WITH_TIMEOUT(b.link.state() == PeerLink::State::connected && b.greeted,
                                     bound);
            // b hears nothing for longer than the limit: it drops the connection.
            b.clock.advance(10.0);
            // The sides have separate clocks, so a notices no jump. b's next tick finds the
            // silence, hence the wait.
            QTRY_VERIFY_WITH_TIMEOUT(b.link.state() != PeerLink::State::connected, bound);
        }
        // Put back after both links are destroyed, so the lines of their teardown are searched as
        // well.
        qInstallMessageHandler(previous);
        Logging::setUp(false);

        // These expected lines also prove that the capture worked; an empty list would pass the
        // search for secrets below.
        QVERIFY(logged("twinhollow.pairing", QtInfoMsg, QStringLiteral("pairing started")));
        QVERIFY(logged("twinhollow.pairing", QtInfoMsg, QStringLiteral("paired with Joiner Mac")));
        QVERIFY(logged("twinhollow.pairing", QtInfoMsg, QStringLiteral("paired with Host Mac")));
        QVERIFY(logged("twinhollow.link", QtInfoMsg, QStringLiteral("listening for the peer")));
        QVERIFY(logged("twinhollow.link", QtInfoMsg, QStringLiteral("link connected")));
        QVERIFY(logged("twinhollow.link", QtInfoMsg, QStringLiteral("peer silent")));
        QVERIFY(logged("twinhollow.link", QtInfoMsg, QStringLiteral("connection lost")));
        QVERIFY(logged("twinhollow.link", QtDebugMsg, QStringLiteral("dialing")));

        QStringList secrets{code, code.toLower()};
        // Besides the paired key itself, the keys derived for TLS count as secrets: the one from
        // the code and the one from the paired key.
        secrets << forms(key) << forms(Transport::pairingParameters(code).psk)
                << forms(Transport::sessionParameters(key).psk);
        for (const Line& line : std::as_const(captured)) {
            for (const QString& secret : std::as_const(secrets))
                QVERIFY2(!line.text.contains(secret, Qt::CaseInsensitive), qPrintable(line.text));
        }
    }
};

QTEST_GUILESS_MAIN(TestLinkLog)
#include "tst_linklog.moc"
