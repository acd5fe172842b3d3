// Names from the network are cut to a DNS label's 63 bytes at a grapheme boundary, with
// control characters dropped.
#include "core/peername.h"

#include <QTest>

using namespace tw;

// Feeds raw names to PeerName::sanitized and compares them with the names expected. Each row is
// also checked for its size in UTF-8, and cleaned a second time to show that a cleaned name no
// longer changes. A separate test hands in a million characters and expects the same cut.
class TestPeerName : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void sanitized_data();
    void sanitized();
    void sanitized_millionCharacters_cutToLimit();
};

void TestPeerName::sanitized_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // 62 one-byte letters leave one byte free below the limit of 63, so "b" still fits and the
    // two-byte é does not.
    const QString a62(62, u'a');
    const QString e = QString::fromUtf8("\u00e9");        // é, 2 bytes
    const QString eCombining = QStringLiteral("e\u0301"); // e + combining acute, 3 bytes
    // Three code points of 4 bytes and two joiners of 3 bytes make 18 bytes that form one
    // grapheme. After 50 letters that is 68 bytes and the whole sequence goes; after 40 it is 58
    // and stays.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    QTest::newRow("plain") << QStringLiteral("Studio Mac") << QStringLiteral("Studio Mac");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("63 bytes kept") << a62 + u'b' << a62 + u'b';
    QTest::newRow("64 bytes cut") << a62 + QStringLiteral("bc") << a62 + u'b';
    QTest::newRow("two-byte letter not split") << a62 + e << a62;
    QTest::newRow("two-byte letter fits") << QString(61, u'a') + e << QString(61, u'a') + e;
    // 61 + 3 is 64 bytes. The bare e would fit, but keeping it without its accent would change the
    // letter, so both go.
    QTest::newRow("accent stays with its letter")
        << QString(61, u'a') + eCombining << QString(61, u'a');
    QTest::newRow("emoji sequence not split") << QString(50, u'a') + family << QString(50, u'a');
    QTest::newRow("emoji sequence kept whole")
        << QString(40, u'a') + family << QString(40, u'a') + family;
    // The escape character is dropped, while the printable "[31m" that followed it stays.
    QTest::newRow("controls dropped")
        << QStringLiteral("Stu\ndio\t\x1b[31mMac\x7f\u0085") << QStringLiteral("Studio[31mMac");
    QTest::newRow("bidi override dropped")
        << QStringLiteral("Mac\u202Egpj.exe\u2069") << QStringLiteral("Macgpj.exe");
    QTest::newRow("separators dropped")
        << QStringLiteral("A\u2028B\u2029C") << QStringLiteral("ABC");
    QTest::newRow("lone surrogate dropped")
        << QString(QChar(0xd800)) + QStringLiteral("Mac") << QStringLiteral("Mac");
    QTest::newRow("white space trimmed") << QStringLiteral("  Mac \n ") << QStringLiteral("Mac");
    QTest::newRow("inner space kept") << QStringLiteral("Mac  Mini") << QStringLiteral("Mac  Mini");
    QTest::newRow("only controls") << QStringLiteral("\x01\x02\n") << QString();
    // The space is byte 63 and survives the cut that removes "b", so trimming has to happen after
    // the cut as well.
    QTest::newRow("cut leaves no trailing space")
        << QString(62, u'a') + QStringLiteral(" b") << QString(62, u'a');
    // Counted before trimming, the 100 spaces would use up the limit and leave nothing of the
    // name.
    QTest::newRow("leading spaces do not count")
        << QString(100, u' ') + QStringLiteral("Mac") << QStringLiteral("Mac");
}

void TestPeerName::sanitized() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    const QString got = PeerName::sanitized(in);
    QCOMPARE(got, out);
    QVERIFY(got.toUtf8().size() <= PeerName::maxBytes);
    QCOMPARE(PeerName::sanitized(got), got);
}

void TestPeerName::sanitized_millionCharacters_cutToLimit() {
    const QString huge(1'000'000, QChar(0x4e2d)); // 中, 3 bytes each
    const QString got = PeerName::sanitized(huge);
    // 63 / 3 gives 21 whole characters with no byte left over.
    QCOMPARE(got, QString(PeerName::maxBytes / 3, QChar(0x4e2d)));
}

QTEST_GUILESS_MAIN(TestPeerName)
#include "tst_peername.moc"
