// Two machines that cannot discover each other: avahi-daemon is stopped in both test hosts, so
// the real programs pair and link only by address (IPv4, IPv6 link-local with its interface,
// and a host name from the hosts' own /etc/hosts). Driven through twinhollowctl; runs under
// tests/tools/in-testhosts.sh with TWO_HOSTS_IPV6=1. The functions build on each other in order.

#include "e2ehost.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <memory>

using tw::e2e::CommandResult;
using tw::e2e::Host;

namespace {

constexpr int connectMs = 30000;  // dial by stored address, 2 s apart, plus the greeting
constexpr int linkLossMs = 12000; // silence limit (more than 4 s), checked once a second
const QString connected = QStringLiteral("connected");

// Both streams together, for failure texts: the reason may be on either one.
QString out(const CommandResult& result) {
    return QString::fromUtf8(result.out + result.err).trimmed();
}

// Runs the lab script from this (root) namespace.
CommandResult lab(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("bash"),
                  QStringList{qEnvironmentVariable("TW_TESTHOSTS")} + arguments);
    CommandResult result;
    // Also false when bash could not be started. The result then keeps exit code -1, so ok() is
    // false.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

class TestE2eAddress : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> a_;
    // B joins in each pairing and A shows the code. There is no cleanup slot: the Host destructors
    // stop the programs and sessions.
    std::unique_ptr<Host> b_;

    QByteArray both() { return tw::e2e::describeBoth(*a_, *b_); }

    // Both sides have to be connected at the same moment. One wait on A is enough, since the event
    // loop it turns also delivers B's signals.
    bool bothConnected(int timeoutMs) {
        return a_->waitUntil(
            [&] {
                return a_->text(QStringLiteral("linkState")) == connected &&
                       b_->text(QStringLiteral("linkState")) == connected;
            },
            timeoutMs);
    }

    QString prefix() const {
        return qEnvironmentVariable("TWO_HOSTS_PREFIX", QStringLiteral("th"));
    }

    // Shows a code on A; its code, addresses and pairing port as the control interface gives them.
    QString showCode(QStringList* addresses = nullptr) {
        // The code stays shown after the command returns, so the caller has to use it up or cancel
        // it. An empty result means that some step here failed.
        const CommandResult shown =
            a_->ctl({QStringLiteral("--no-wait"), QStringLiteral("pair"), QStringLiteral("show")});
        // "Pairing code: K7Q2XB (...)": the cached property may still hold an earlier code.
        const qsizetype at = shown.out.indexOf("Pairing code: ");
        if (!shown.ok() || at < 0)
            return {};
        // "Pairing code: " is 14 characters long, so the six after it are the code: K7Q2XB in the
        // example above.
        const QString code = QString::fromUtf8(shown.out.mid(at + 14, 6));
        // The command can return before this process has handled the change signal. Once the
        // property holds the same code, the cache has caught up with this showing and not an
        // earlier one.
        if (!a_->waitUntil([&] { return a_->text(QStringLiteral("pairingCode")) == code; }, 5000))
            return {};
        // The CLI prints the addresses under the code too.
        if (!shown.out.contains("Addresses: ") || !shown.out.contains("(port 61742)"))
            return {};
        // Read only after the wait above, since it comes from the same cache.
        if (addresses)
            *addresses = a_->property(QStringLiteral("pairingAddresses")).toStringList();
        return code;
    }

    // B joins A at the address; both store each other and the link comes up without discovery.
    void pairAt(const QString& address) {
        // Shows a new code each time, so a caller that showed one just to read the addresses
        // cancels it first.
        const QString code = showCode();
        QVERIFY2(!code.isEmpty(), both().constData());
        // Twice ctl's usual limit, because the command ends only when the join has succeeded or
        // failed.
        const CommandResult joined =
            b_->ctl({QStringLiteral("pair"), QStringLiteral("join"), address, code}, 40000);
        QVERIFY2(joined.ok(),
                 qPrintable(out(joined) + QLatin1Char('\n') + QString::fromUtf8(both())));
        const QByteArray paired =
            QByteArray("Paired with ") + a_->text(QStringLiteral("computerName")).toUtf8();
        QVERIFY2(joined.out.contains(paired), joined.out.constData());
        // The id and name came from A's answer; A learnt B's from the request.
        QTRY_VERIFY_WITH_TIMEOUT(b_->refresh() && a_->refresh(), 5000);
        // A's side may be finished a little after B's command returns, so its peer is waited for,
        // while B's is compared as the refresh found it.
        QVERIFY2(a_->waitUntil([&] { return !a_->peer().isEmpty(); }, 5000), both().constData());
        QCOMPARE(b_->peer().value(QStringLiteral("name")),
                 a_->text(QStringLiteral("computerName")));
        QCOMPARE(a_->peer().value(QStringLiteral("name")),
                 b_->text(QStringLiteral("computerName")));
        // A successful join is not yet a link; it comes up on its own afterwards, within the time
        // for dialling a stored address.
        QVERIFY2(bothConnected(connectMs), both().constData());
    }

    // Only B is told to unpair. A has to follow within 10 s, so this also checks that the news
    // reaches the other side.
    void unpairBoth() {
        const CommandResult unpaired = b_->ctl({QStringLiteral("unpair")});
        QVERIFY2(unpaired.ok(), qPrintable(out(unpaired)));
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return a_->text(QStringLiteral("linkState")) ==
                                    QStringLiteral("unpaired") &&
                                b_->text(QStringLiteral("linkState")) == QStringLiteral("unpaired");
                     },
                     10000),
                 both().constData());
    }

    // The settings file of a host's program: the peer's last known addresses, outside the keyring.
    QStringList storedAddresses(const Host& host) const {
        // The host's home is reachable from this process as a normal path. A new QSettings for
        // each call looks at the file again, so the QTRY loops see later writes.
        QSettings settings(host.configDir() + QStringLiteral("/twinhollow/twinhollow.ini"),
                           QSettings::IniFormat);
        // A missing file or key gives an empty list, which is what the check after unpairing waits
        // for. A single stored address comes back as a list of one.
        return settings.value(QStringLiteral("peerAddresses/hosts")).toStringList();
    }

  private Q_SLOTS:
    void initTestCase() {
        const tw::e2e::Paths paths = tw::e2e::defaultPaths();
        // Without the lab script no host can be entered, so this stops the run with a useful text
        // first.
        QVERIFY2(!paths.lab.isEmpty(), "run under tests/tools/in-testhosts.sh");
        // Discovery made impossible before anything starts.
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("a"), QStringLiteral("stop")}).ok());
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}).ok());
        a_ = std::make_unique<Host>(QStringLiteral("a"), paths);
        b_ = std::make_unique<Host>(QStringLiteral("b"), paths);
        QString error;
        // Both sessions have to be up before the programs, which need their display and bus. No
        // tray is started, which fits --no-tray below.
        QVERIFY2(a_->startSession(false, &error), qPrintable(error));
        QVERIFY2(b_->startSession(false, &error), qPrintable(error));
        QVERIFY2(a_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        // A pairing left from before would show here, and the first case needs two hosts that do
        // not know each other.
        QCOMPARE(a_->text(QStringLiteral("linkState")), QStringLiteral("unpaired"));
    }

    void pairJoin_ipv4Address_pairedAndLinkedWithoutDiscovery() {
        QStringList addresses;
        // This first code serves only to read the addresses A offers; pairAt shows another one for
        // the join.
        QVERIFY(!showCode(&addresses).isEmpty());
        const QString ipv4 =
            QString::fromUtf8(lab({QStringLiteral("addr"), QStringLiteral("a")}).out.trimmed());
        // IPv4 first, then the link-local IPv6 address with A's interface.
        QVERIFY2(!addresses.isEmpty() && addresses.first() == ipv4,
                 qPrintable(addresses.join(u',')));
        QVERIFY(a_->ctl({QStringLiteral("pair"), QStringLiteral("cancel")}).ok());
        // With discovery stopped neither side may list the other, so the link that follows can
        // only come from the address.
        QVERIFY(a_->pairingHosts().isEmpty() && b_->pairingHosts().isEmpty());
        pairAt(ipv4);
        // Written to the settings file, not the keyring record.
        QTRY_COMPARE_WITH_TIMEOUT(storedAddresses(*b_).mid(0, 1), QStringList{ipv4}, 10000);
        // A was never given an address for B, so the check is only that it stored one, not which.
        QTRY_VERIFY_WITH_TIMEOUT(!storedAddresses(*a_).isEmpty(), 10000);
        const std::optional<QByteArray> record = b_->keyringPeerRecord();
        // The record has to exist, or the missing address would prove nothing.
        QVERIFY(record && !record->contains(ipv4.toUtf8()));
    }

    void link_cutAndRestored_comesBackByStoredAddress() {
        const QString iface = QStringLiteral("veth-a");
        // The namespace has the host's name, such as th-a, and veth-a is A's end of the virtual
        // link. Taking it down cuts the traffic while both programs go on running.
        QVERIFY(QProcess::execute(QStringLiteral("ip"),
                                  {QStringLiteral("-n"), prefix() + QStringLiteral("-a"),
                                   QStringLiteral("link"), QStringLiteral("set"), iface,
                                   QStringLiteral("down")}) == 0);
        // Both have to notice the loss first; otherwise the wait for the new link could pass on
        // the old "connected" values.
        QVERIFY2(a_->waitUntil(
                     [&] {
                         return a_->text(QStringLiteral("linkState")) != connected &&
                                b_->text(QStringLiteral("linkState")) != connected;
                     },
                     linkLossMs),
                 both().constData());
        QVERIFY(QProcess::execute(QStringLiteral("ip"),
                                  {QStringLiteral("-n"), prefix() + QStringLiteral("-a"),
                                   QStringLiteral("link"), QStringLiteral("set"), iface,
                                   QStringLiteral("up")}) == 0);
        // Starts once the interface is up again, so the time logged is the programs' own delay in
        // linking. It is only reported; the limit is connectMs.
        QElapsedTimer back;
        back.start();
        QVERIFY2(bothConnected(connectMs), both().constData());
        qInfo("link back %lld ms after the virtual link came up", back.elapsed());
    }

    void restart_bothPrograms_linkByStoredAddress() {
        // Fails when the program has to be killed, so this also checks that each ends within 10 s
        // of SIGTERM while linked.
        QVERIFY(a_->stopProgram());
        QVERIFY(b_->stopProgram());
        QString error;
        // startProgram empties the cache, so the "connected" seen below comes from the new
        // processes.
        QVERIFY2(a_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        QVERIFY2(b_->startProgram({QStringLiteral("--no-tray")}, &error), qPrintable(error));
        // Counts from when both programs answer. A has been running while B started, so part of
        // its dialling may already lie before this point.
        QElapsedTimer up;
        up.start();
        QVERIFY2(bothConnected(connectMs), both().constData());
        qInfo("linked by stored address %lld ms after both programs answered", up.elapsed());
    }

    void discoveryBack_nothingChangesForTheUser() {
        const QVariant peerA = a_->property(QStringLiteral("peer"));
        const QVariant peerB = b_->property(QStringLiteral("peer"));
        // Marks where this case begins in the history. With 40 changes so far, the loop below
        // starts at index 40 and looks only at what the returning discovery caused.
        const std::size_t changesA = a_->changes().size();
        const std::size_t changesB = b_->changes().size();
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("a"), QStringLiteral("start")}).ok());
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("start")}).ok());
        // A window long enough for both to find each other's services and act on them.
        QVERIFY2(!a_->waitUntil(
                     [&] {
                         return a_->text(QStringLiteral("linkState")) != connected ||
                                b_->text(QStringLiteral("linkState")) != connected;
                     },
                     8000),
                 both().constData());
        // Finding the partner by discovery must not rewrite what is stored about it, neither its
        // id nor its name.
        QCOMPARE(a_->property(QStringLiteral("peer")), peerA);
        QCOMPARE(b_->property(QStringLiteral("peer")), peerB);
        // The wait above looks at the state only about every 10 ms and could miss a link that
        // drops and returns in between; the recorded changes would still show it.
        for (std::size_t i = changesA; i < a_->changes().size(); ++i)
            QVERIFY2(a_->changes()[i].name != QStringLiteral("linkState"), both().constData());
        for (std::size_t i = changesB; i < b_->changes().size(); ++i)
            QVERIFY2(b_->changes()[i].name != QStringLiteral("linkState"), both().constData());
        // Done while the link is up, so that B's unpairing can reach A.
        unpairBoth();
        // The cases after this one again need hosts that cannot discover each other.
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("a"), QStringLiteral("stop")}).ok());
        QVERIFY(lab({QStringLiteral("avahi"), QStringLiteral("b"), QStringLiteral("stop")}).ok());
        // Unpairing also has to clear the addresses in the settings file, not just the peer; the
        // next cases check what a new pairing stores there.
        QTRY_VERIFY_WITH_TIMEOUT(storedAddresses(*a_).isEmpty() && storedAddresses(*b_).isEmpty(),
                                 10000);
    }

    void pairJoin_ipv6LinkLocalWithScope_pairedAndLinked() {
        // Without IPv6 in the lab A would have no such address to offer, so the case is skipped
        // instead of failed.
        if (qEnvironmentVariable("TWO_HOSTS_IPV6") != QLatin1String("1"))
            QSKIP("needs the IPv6 lab (TWO_HOSTS_IPV6=1)");
        QStringList addresses;
        QVERIFY(!showCode(&addresses).isEmpty());
        QString v6;
        // A link-local address works only together with an interface, so the one wanted starts
        // with fe80: and ends with A's own interface, %veth-a.
        for (const QString& address : addresses) {
            if (address.startsWith(QStringLiteral("fe80:")) &&
                address.endsWith(QStringLiteral("%veth-a")))
                v6 = address;
        }
        QVERIFY2(!v6.isEmpty(), qPrintable(addresses.join(u',')));
        QVERIFY(a_->ctl({QStringLiteral("pair"), QStringLiteral("cancel")}).ok());
        // The scope is the joiner's own interface toward A.
        v6.replace(QStringLiteral("%veth-a"), QStringLiteral("%veth-b"));
        // The brackets keep the colons of the address apart from the one before the port.
        pairAt(QLatin1Char('[') + v6 + QStringLiteral("]:61742"));
        // Stored without the brackets and port, but with B's interface, since the address cannot
        // be dialled without it.
        QTRY_VERIFY_WITH_TIMEOUT(storedAddresses(*b_).contains(v6), 10000);
        unpairBoth();
    }

    void pairJoin_hostName_pairedAndLinked() {
        // The name is th-a.test with the default prefix.
        pairAt(prefix() + QStringLiteral("-a.test"));
        // The name itself has to be stored, not the address it stood for at the time of pairing.
        QTRY_VERIFY_WITH_TIMEOUT(
            storedAddresses(*b_).contains(prefix() + QStringLiteral("-a.test")), 10000);
        unpairBoth();
    }

    void pairJoin_badAddresses_clearTexts_data() {
        // The addresses are known only at run time, so %A% and %NOBODY% stand in for them until
        // the test replaces them. codeShown tells whether A shows a code during the join.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("codeShown");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown name") << QStringLiteral("nowhere.test") << true
                                      << QStringLiteral("nowhere.test:61742 was not found.");
        // The one row without a code: nothing listens on the pairing port then, so A itself
        // refuses the connection.
        QTest::newRow("closed port") << QStringLiteral("%A%") << false
                                     << QStringLiteral("%A%:61742 refused the connection: is a "
                                                       "code shown there?");
        // Nobody has this address on the virtual link: no answer to ARP, so no route.
        QTest::newRow("nobody there") << QStringLiteral("%NOBODY%") << true
                                      << QStringLiteral("%NOBODY%:61742 cannot be reached.|"
                                                        "%NOBODY%:61742 did not respond.");
        // The space makes this neither a host name nor an IP address, so the text asks for a
        // proper one instead of reporting a failed connection.
        QTest::newRow("malformed") << QStringLiteral("a b:1") << true
                                   << QStringLiteral("Enter a host name or an IP address, with an "
                                                     "optional :port.");
    }
    void pairJoin_badAddresses_clearTexts() {
        QFETCH(QString, address);
        QFETCH(bool, codeShown);
        QFETCH(QString, text);
        const QString ipv4 =
            QString::fromUtf8(lab({QStringLiteral("addr"), QStringLiteral("a")}).out.trimmed());
        // Keeps the first three parts of A's address and ends it in .77, so the target is a
        // neighbour on the same link.
        const QString nobody = ipv4.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".77");
        // The expected text names the address too, so both strings get the same replacements.
        for (QString* t : {&address, &text}) {
            t->replace(QStringLiteral("%A%"), ipv4);
            t->replace(QStringLiteral("%NOBODY%"), nobody);
        }
        // Where the kernel may give up before the joiner's own time limit, either text.
        const QStringList texts = text.split(QLatin1Char('|'));
        // Used when A shows no code. It has the usual six characters, so the join fails at the
        // connection and not over the form of the code.
        QString code = QStringLiteral("ABC234");
        if (codeShown)
            code = showCode();
        const CommandResult joined =
            b_->ctl({QStringLiteral("pair"), QStringLiteral("join"), address, code}, 40000);
        // All four rows expect this same code and are told apart by their text. A command that ran
        // into the 40 s limit would give -1 and fail here.
        QCOMPARE(joined.exitCode, 3);
        const QString error = QString::fromUtf8(joined.err);
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                             [&](const QString& t) { return error.contains(t); }),
                 qPrintable(out(joined)));
        // Stricter than the check above: the property has to equal one of the texts, while the
        // command's error output may have more around it. It is waited for because the signal can
        // come after the command has ended.
        QTRY_VERIFY_WITH_TIMEOUT(texts.contains(b_->text(QStringLiteral("pairingError"))), 5000);
        // A code left open would make the next row start wrongly: "closed port" follows a row that
        // shows one and needs the port closed.
        if (codeShown)
            QVERIFY(a_->ctl({QStringLiteral("pair"), QStringLiteral("cancel")}).ok());
        // A failed join must not leave a half-made pairing behind.
        QVERIFY(b_->peer().isEmpty());
    }
};

// The event loop and D-Bus need only a QCoreApplication; the displays belong to the hosts, so the
// test itself runs without one.
QTEST_GUILESS_MAIN(TestE2eAddress)
#include "tst_e2e_address.moc"
