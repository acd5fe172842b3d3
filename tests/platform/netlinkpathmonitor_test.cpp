// NetlinkPathMonitor in a network namespace of its own: the test unshares its network
// namespace first, so the interfaces it adds never touch the machine's own.
#include "platform/session/hostprettyname.h"
#include "platform/session/netlinkpathmonitor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <sched.h>
#include <unistd.h>

using tw::PathMonitor;

// Needed to use the enum as a test data column and in QFETCH.
Q_DECLARE_METATYPE(PathMonitor::InterfaceKind)

namespace {

// Gives kinds a readable text for signatures and failure messages; a value outside the enum gives
// an empty string.
QString kindText(PathMonitor::InterfaceKind kind) {
    switch (kind) {
    case PathMonitor::InterfaceKind::wifi:
        return QStringLiteral("wifi");
    case PathMonitor::InterfaceKind::wiredEthernet:
        return QStringLiteral("wiredEthernet");
    case PathMonitor::InterfaceKind::loopback:
        return QStringLiteral("loopback");
    case PathMonitor::InterfaceKind::other:
        return QStringLiteral("other");
    }
    return {};
}

// The link's way of telling two paths apart.
QString signature(const PathMonitor::Path& path) {
    // Builds text such as "satisfied|lo:loopback,tw0:other". Interfaces keep the order they have
    // in the path, so the same set in another order gives a different signature.
    QStringList items;
    for (const auto& i : path.interfaces)
        items << i.name + QLatin1Char(':') + kindText(i.kind);
    return (path.satisfied ? QStringLiteral("satisfied") : QStringLiteral("unsatisfied")) +
           QLatin1Char('|') + items.join(QLatin1Char(','));
}

// Runs the ip tool in the test's own network namespace, which a child process inherits. The
// arguments are split at single spaces without a shell, so quoting does not work and a double
// space would yield an empty argument. Failure to start, a run over 10 seconds, a crash and a
// nonzero exit code all give false.
bool ip(const QString& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("ip"), args.split(QLatin1Char(' ')));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A veth pair whose far end is up, so that tw0 gets a carrier once it is up too.
bool addVethPair() {
    // tw0 itself is left down and without an address; each test configures it as its case needs.
    return ip(QStringLiteral("link add tw0 type veth peer name tw1")) &&
           ip(QStringLiteral("link set tw1 up"));
}

bool hasInterface(const PathMonitor::Path& path, const QString& name) {
    return std::any_of(path.interfaces.begin(), path.interfaces.end(),
                       [&](const auto& i) { return i.name == name; });
}

} // namespace

class NetlinkPathMonitorTest : public QObject {
    Q_OBJECT

  private:
    // Filled by the monitor's handler in order of arrival. Declared before the monitor, so it is
    // destroyed after it.
    QList<PathMonitor::Path> reports_;
    std::unique_ptr<tw::NetlinkPathMonitor> monitor_;

    // The next report (after `seen` of them) that satisfies `want`, within the bound.
    std::optional<PathMonitor::Path>
    waitForReport(qsizetype& seen, const std::function<bool(const PathMonitor::Path&)>& want) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            // seen belongs to the caller and moves past every report looked at, matching or not.
            // If the match is at index 2, seen becomes 3 and the next wait starts there, so an old
            // report cannot satisfy a later expectation.
            while (seen < reports_.size()) {
                const auto p = reports_[seen++];
                if (want(p))
                    return p;
            }
            // Runs the event loop, without which no new report could be appended.
            QTest::qWait(10);
        }
        return std::nullopt;
    }

  private Q_SLOTS:
    void initTestCase() {
        // Creating a network namespace takes privileges. A skip in initTestCase skips the whole
        // class, including the tests that only parse text.
        if (::geteuid() != 0)
            QSKIP("needs root for a network namespace of its own");
        // Has to happen before any monitor exists, because a socket stays in the namespace it was
        // created in.
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET) failed");
        // Nothing but the loopback: certainly not the machine's namespace.
        struct if_nameindex* list = ::if_nameindex();
        QVERIFY(list);
        int count = 0;
        // The array ends with an entry whose index is 0, not with a count.
        for (struct if_nameindex* i = list; i->if_index != 0; ++i)
            ++count;
        ::if_freenameindex(list);
        QCOMPARE(count, 1);
    }

    // Runs before each test and each data row. The monitor is made but not started, so a test can
    // set up interfaces first.
    void init() {
        reports_.clear();
        monitor_ = std::make_unique<tw::NetlinkPathMonitor>();
        monitor_->setHandler([this](const PathMonitor::Path& p) { reports_.append(p); });
    }

    void cleanup() {
        // The monitor goes first, so that it does not see the interfaces being removed.
        monitor_.reset();
        ip(QStringLiteral("link del tw0")); // may not exist; takes tw1 with it
    }

    void start_loopbackOnly_firstReportUnsatisfied() {
        monitor_->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports_.size(), 1, 5000);
        QVERIFY(!reports_.first().satisfied);
        // Accepts a report with no interfaces as well as one that lists the loopback.
        for (const auto& i : reports_.first().interfaces)
            QCOMPARE(i.kind, PathMonitor::InterfaceKind::loopback);
    }

    void addInterface_upWithAddress_newSatisfiedReportWithOtherSignature() {
        // The loopback is brought up so that it is refused for being a loopback and not for being
        // down. It stays up for later tests, as cleanup() does not touch it.
        QVERIFY(ip(QStringLiteral("link set lo up")));
        monitor_->start();
        qsizetype seen = 0;
        const auto first = waitForReport(seen, [](const auto&) { return true; });
        QVERIFY(first);
        QVERIFY(!first->satisfied); // loopback alone is no path

        QVERIFY(addVethPair());
        QVERIFY(ip(QStringLiteral("addr add 10.77.0.1/24 dev tw0")));
        QVERIFY(ip(QStringLiteral("link set tw0 up")));
        // Adding the pair, the address and the link state can each cause a report; the condition
        // passes over those where tw0 is not yet usable.
        const auto up = waitForReport(seen, [](const auto& p) {
            return p.satisfied && hasInterface(p, QStringLiteral("tw0"));
        });
        QVERIFY2(up, "no satisfied report with the new interface");
        QVERIFY(signature(*up) != signature(*first));
        // Sorted because the test does not depend on the order in which interfaces are listed.
        // Both veth ends count as "other", since no hardware device stands behind them.
        QStringList names;
        for (const auto& i : up->interfaces)
            names << i.name + QLatin1Char(':') + kindText(i.kind);
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("lo:loopback"), QStringLiteral("tw0:other"),
                                     QStringLiteral("tw1:other")}));

        // Deleting one end of a veth pair removes both, so the first report without tw0 must also
        // be without tw1 for its signature to equal the first one.
        QVERIFY(ip(QStringLiteral("link del tw0")));
        const auto gone = waitForReport(
            seen, [](const auto& p) { return !hasInterface(p, QStringLiteral("tw0")); });
        QVERIFY2(gone, "removal of the interface not reported");
        QVERIFY(!gone->satisfied);
        QCOMPARE(signature(*gone), signature(*first));
    }

    void addInterface_linkLocalAddressOnly_notSatisfiedUntilRoutable() {
        QVERIFY(addVethPair());
        // Stops the kernel from making a link-local address of its own, so that fe80::77 is the
        // one under test.
        QVERIFY(ip(QStringLiteral("link set tw0 addrgenmode none")));
        // nodad skips duplicate address detection, which would otherwise leave the address
        // tentative for a while.
        QVERIFY(ip(QStringLiteral("-6 addr add fe80::77/64 dev tw0 nodad")));
        QVERIFY(ip(QStringLiteral("link set tw0 up")));
        monitor_->start();
        qsizetype seen = 0;
        const auto linkLocal = waitForReport(
            seen, [](const auto& p) { return hasInterface(p, QStringLiteral("tw0")); });
        QVERIFY(linkLocal);
        QVERIFY(!linkLocal->satisfied);

        // The fd77 address is a unique local one. It is not link-local, and that alone has to turn
        // the path satisfied.
        QVERIFY(ip(QStringLiteral("-6 addr add fd77::1/64 dev tw0 nodad")));
        QVERIFY(waitForReport(seen, [](const auto& p) { return p.satisfied; }));
    }

    // Each row describes a sysfs entry: dirs are the directories made inside the interface's own,
    // type is the text of its type file, and flags are passed directly to interfaceKind.
    void interfaceKind_sysfsEntry_kind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("type");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<PathMonitor::InterfaceKind>("kind");
        const unsigned up = IFF_UP | IFF_RUNNING;
        // Has a device directory too, so the wireless mark must win over the wired one.
        QTest::newRow("wireless") << "wlan0"
                                  << QStringList{QStringLiteral("wireless"),
                                                 QStringLiteral("device")}
                                  << "1" << up << PathMonitor::InterfaceKind::wifi;
        QTest::newRow("phy80211 only") << "wlp2s0" << QStringList{QStringLiteral("phy80211")} << "1"
                                       << up << PathMonitor::InterfaceKind::wifi;
        QTest::newRow("ethernet with device")
            << "enp3s0" << QStringList{QStringLiteral("device")} << "1" << up
            << PathMonitor::InterfaceKind::wiredEthernet;
        // Differs from the row above only in the absent device directory, which is what makes it
        // "other".
        QTest::newRow("virtual ethernet")
            << "veth0" << QStringList{} << "1" << up << PathMonitor::InterfaceKind::other;
        // Has a device directory but a different type, so the directory alone does not make an
        // interface wired.
        QTest::newRow("tun") << "tun0" << QStringList{QStringLiteral("device")} << "65534" << up
                             << PathMonitor::InterfaceKind::other;
        QTest::newRow("loopback") << "lo" << QStringList{} << "772" << (up | IFF_LOOPBACK)
                                  << PathMonitor::InterfaceKind::loopback;
        // An empty type means that no entry is created at all, not an empty file.
        QTest::newRow("unknown to sysfs")
            << "ghost0" << QStringList{} << "" << up << PathMonitor::InterfaceKind::other;
    }

    void interfaceKind_sysfsEntry_kind() {
        QFETCH(QString, name);
        QFETCH(QStringList, dirs);
        QFETCH(QString, type);
        QFETCH(unsigned, flags);
        QFETCH(PathMonitor::InterfaceKind, kind);
        // A temporary directory takes the place of sysfs, so the result does not depend on the
        // machine's hardware.
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        if (!type.isEmpty()) {
            QDir(sys.path()).mkpath(name);
            for (const QString& d : dirs)
                QDir(sys.path()).mkpath(name + QLatin1Char('/') + d);
            // The file object ends with this block, which closes it and writes its buffer out
            // before interfaceKind reads the file.
            QFile f(sys.path() + QLatin1Char('/') + name + QStringLiteral("/type"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(type.toUtf8() + '\n');
        }
        QCOMPARE(tw::NetlinkPathMonitor::interfaceKind(sys.path(), name, flags), kind);
    }

    void prettyHostnameFromMachineInfo_text_name_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("double quoted") << QByteArray("PRETTY_HOSTNAME=\"Lennart's Laptop\"\n")
                                       << QStringLiteral("Lennart's Laptop");
        // The bytes c3 bc are UTF-8 for "ü". The hex escape ends at "r", which is not a hex digit.
        QTest::newRow("single quoted utf-8")
            << QByteArray("PRETTY_HOSTNAME='B\xc3\xbcro PC'\n") << QStringLiteral("Büro PC");
        QTest::newRow("bare") << QByteArray("PRETTY_HOSTNAME=Desk") << QStringLiteral("Desk");
        // Without the C++ escaping the file holds "Say \"hi\"" in double quotes; the backslashes
        // must be gone from the name.
        QTest::newRow("escaped quote")
            << QByteArray("PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n") << QStringLiteral("Say \"hi\"");
        // The carriage return before the line end must not become part of the name.
        QTest::newRow("among other keys, crlf")
            << QByteArray(
                   "CHASSIS=laptop\r\nPRETTY_HOSTNAME=\"Work Box\"\r\nDEPLOYMENT=production\r\n")
            << QStringLiteral("Work Box");
        QTest::newRow("spaces around")
            << QByteArray("  PRETTY_HOSTNAME = \"Spaced\"  \n") << QStringLiteral("Spaced");
        // A later assignment replaces an earlier one.
        QTest::newRow("last wins")
            << QByteArray("PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n") << QStringLiteral("New");
        // Both "#" and ";" start a comment line.
        QTest::newRow("commented out")
            << QByteArray("#PRETTY_HOSTNAME=Old\n; PRETTY_HOSTNAME=Older\n") << QString();
        QTest::newRow("other keys only")
            << QByteArray("CHASSIS=laptop\nICON_NAME=computer-laptop\n") << QString();
        // The key must match as a whole, with nothing before or after it.
        QTest::newRow("longer key")
            << QByteArray("XPRETTY_HOSTNAME=No\nPRETTY_HOSTNAME_X=No\n") << QString();
        QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\n") << QString();
        // A quote that is never closed gives no name, rather than the text up to the line end.
        QTest::newRow("unterminated quote") << QByteArray("PRETTY_HOSTNAME=\"Open\n") << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void prettyHostnameFromMachineInfo_text_name() {
        QFETCH(QByteArray, text);
        QFETCH(QString, name);
        // The comparison treats a null and an empty QString as equal, so the rows with QString()
        // do not tell the two apart.
        QCOMPARE(tw::prettyHostnameFromMachineInfo(text), name);
    }

    void prettyHostnameFromMachineInfoFile_missingOrPresent_name() {
        QTemporaryDir dir;
        // Called before the file is created: a missing file gives an empty name and no error.
        QCOMPARE(
            tw::prettyHostnameFromMachineInfoFile(dir.filePath(QStringLiteral("machine-info"))),
            QString());
        QFile f(dir.filePath(QStringLiteral("machine-info")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PRETTY_HOSTNAME=\"Studio Mac\"\n");
        // Closed explicitly so that the text is on disk before the function opens the file by
        // name.
        f.close();
        QCOMPARE(tw::prettyHostnameFromMachineInfoFile(f.fileName()), QStringLiteral("Studio Mac"));
    }
};

QTEST_GUILESS_MAIN(NetlinkPathMonitorTest)
#include "netlinkpathmonitor_test.moc"
