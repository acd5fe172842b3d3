// Addresses as users type them when discovery cannot see the other machine.

#include "core/peeraddress.h"

#include <QTest>

using tw::PeerAddress;
using Kind = PeerAddress::Kind;
using Problem = PeerAddress::Problem;

// Checks how typed text turns into a kind, a host and a port, and how an address turns back into
// text. Two tables, one of accepted and one of refused input, each feed a test that calls parse
// with 61742 as the default port. parse returns a variant holding either a PeerAddress or a
// Problem, so both tests check which of the two is held before they read it. The metatype
// declarations let the two enums pass through QTest's data columns. A last test builds addresses
// directly and looks at their text form and the link-local check.
Q_DECLARE_METATYPE(PeerAddress::Kind)
Q_DECLARE_METATYPE(PeerAddress::Problem)

class TestPeerAddress : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Rows without a port expect 61742, the default the test passes to parse; change one and the
    // other has to follow.
    void parse_goodInput_hostKindAndPort_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("v4") << QStringLiteral("10.231.0.2") << Kind::ipv4
                            << QStringLiteral("10.231.0.2") << 61742;
        QTest::newRow("v4 with port") << QStringLiteral("10.231.0.2:5000") << Kind::ipv4
                                      << QStringLiteral("10.231.0.2") << 5000;
        // White space around the text, here spaces and a newline as a paste may bring, does not
        // reach the host.
        QTest::newRow("v4 spaces around") << QStringLiteral("  192.168.1.20 \n") << Kind::ipv4
                                          << QStringLiteral("192.168.1.20") << 61742;
        QTest::newRow("v6 global") << QStringLiteral("2001:db8::5") << Kind::ipv6
                                   << QStringLiteral("2001:db8::5") << 61742;
        // The scope after the percent sign stays part of the host, both as an interface name and
        // as a number.
        QTest::newRow("v6 link-local with scope")
            << QStringLiteral("fe80::a8b1:2ff:fe3c:4d5e%veth-b") << Kind::ipv6
            << QStringLiteral("fe80::a8b1:2ff:fe3c:4d5e%veth-b") << 61742;
        QTest::newRow("v6 with numeric scope")
            << QStringLiteral("fe80::1%3") << Kind::ipv6 << QStringLiteral("fe80::1%3") << 61742;
        // The brackets keep the address's own colons apart from the one before the port. They are
        // not part of the host that comes back.
        QTest::newRow("bracketed v6 with port")
            << QStringLiteral("[fe80::1%eth0]:5000") << Kind::ipv6 << QStringLiteral("fe80::1%eth0")
            << 5000;
        QTest::newRow("bracketed v6 without port") << QStringLiteral("[2001:db8::5]") << Kind::ipv6
                                                   << QStringLiteral("2001:db8::5") << 61742;
        QTest::newRow("v6 loopback")
            << QStringLiteral("::1") << Kind::ipv6 << QStringLiteral("::1") << 61742;
        QTest::newRow("host name")
            << QStringLiteral("th-b") << Kind::hostName << QStringLiteral("th-b") << 61742;
        QTest::newRow("dotted host name with port")
            << QStringLiteral("office-pc.local:1234") << Kind::hostName
            << QStringLiteral("office-pc.local") << 1234;
        // The trailing dot is legal in a name and is kept, not stripped.
        QTest::newRow("host name ending in a dot")
            << QStringLiteral("box.lan.") << Kind::hostName << QStringLiteral("box.lan.") << 61742;
        // 65535 is the largest port 16 bits can hold; the table of bad input has 65536 as its
        // neighbour.
        QTest::newRow("highest port")
            << QStringLiteral("box:65535") << Kind::hostName << QStringLiteral("box") << 65535;
    }
    void parse_goodInput_hostKindAndPort() {
        QFETCH(QString, text);
        QFETCH(Kind, kind);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto parsed = PeerAddress::parse(text, 61742);
        // std::get throws when the variant holds the other alternative, so this check comes first
        // and names the text that failed.
        QVERIFY2(std::holds_alternative<PeerAddress>(parsed), qPrintable(text));
        const auto& address = std::get<PeerAddress>(parsed);
        QCOMPARE(address.kind, kind);
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), port);
        // What is shown and stored reads back the same.
        const auto again = PeerAddress::parse(address.text(), 1);
        // The second parse is given 1 as its default port, which no row expects. If text() left
        // the port out, the address read back would carry port 1 and the comparison below would
        // fail.
        QVERIFY(std::holds_alternative<PeerAddress>(again));
        QCOMPARE(std::get<PeerAddress>(again), address);
    }

    void parse_badInput_problem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Problem>("problem");
        QTest::newRow("empty") << QStringLiteral("") << Problem::empty;
        // Blank text counts as empty, not as a name with illegal characters.
        QTest::newRow("blank") << QStringLiteral("   ") << Problem::empty;
        QTest::newRow("space inside") << QStringLiteral("my box") << Problem::malformed;
        QTest::newRow("three parts of v4") << QStringLiteral("10.0.0") << Problem::malformed;
        QTest::newRow("v4 out of range") << QStringLiteral("300.1.1.1") << Problem::malformed;
        QTest::newRow("label starting with -") << QStringLiteral("-box") << Problem::malformed;
        QTest::newRow("slash") << QStringLiteral("box/path") << Problem::malformed;
        // The complaint is about the port: what follows the first colon is "//box", which is no
        // number.
        QTest::newRow("url") << QStringLiteral("http://box") << Problem::badPort;
        QTest::newRow("unclosed bracket")
            << QStringLiteral("[fe80::1%eth0:5000") << Problem::malformed;
        // Brackets are kept for IPv6, so a valid IPv4 address inside them is still refused.
        QTest::newRow("brackets around v4")
            << QStringLiteral("[10.0.0.1]:5000") << Problem::malformed;
        QTest::newRow("junk after bracket") << QStringLiteral("[::1]5000") << Problem::malformed;
        QTest::newRow("bad scope") << QStringLiteral("fe80::1%eth 0") << Problem::malformed;
        QTest::newRow("scope on a name") << QStringLiteral("box%eth0") << Problem::malformed;
        // A link-local address can exist on several interfaces at once and says nothing of which
        // one to use. It has a problem of its own, apart from malformed text, as the address
        // itself is well formed.
        QTest::newRow("link-local without scope")
            << QStringLiteral("fe80::1") << Problem::missingScope;
        QTest::newRow("bracketed link-local without scope")
            << QStringLiteral("[fe80::1]:80") << Problem::missingScope;
        QTest::newRow("port zero") << QStringLiteral("box:0") << Problem::badPort;
        // One more than 16 bits hold: cut to that width, 65536 would become 0.
        QTest::newRow("port too big") << QStringLiteral("10.0.0.1:65536") << Problem::badPort;
        QTest::newRow("port not a number") << QStringLiteral("box:abc") << Problem::badPort;
        QTest::newRow("port missing") << QStringLiteral("box:") << Problem::badPort;
        // The number behind the sign would be valid; the sign alone makes the port bad.
        QTest::newRow("signed port") << QStringLiteral("box:+80") << Problem::badPort;
        QTest::newRow("bracketed port missing") << QStringLiteral("[::1]:") << Problem::badPort;
    }
    void parse_badInput_problem() {
        QFETCH(QString, text);
        QFETCH(Problem, problem);
        const auto parsed = PeerAddress::parse(text, 61742);
        QVERIFY2(std::holds_alternative<Problem>(parsed), qPrintable(text));
        QCOMPARE(std::get<Problem>(parsed), problem);
    }

    // The scope belongs inside the brackets and the port outside, which is the form parse reads
    // back.
    void text_ipv6_bracketedWithScope() {
        const PeerAddress address{Kind::ipv6, QStringLiteral("fe80::1%veth-a"), 61741};
        QCOMPARE(address.text(), QStringLiteral("[fe80::1%veth-a]:61741"));
        QVERIFY(address.isLinkLocal());
        // The counter-case: without it, a check that called every IPv6 address link-local would
        // pass.
        const PeerAddress global{Kind::ipv6, QStringLiteral("2001:db8::1"), 1};
        QVERIFY(!global.isLinkLocal());
    }
};

QTEST_GUILESS_MAIN(TestPeerAddress)
#include "tst_peeraddress.moc"
