#include "platform/net/tlsrecordlayer.h"

#include <QtTest>

using tw::TlsRecordLayer;

namespace {

const QByteArray identity = QByteArrayLiteral("Twinhollow");
const QByteArray key(32, '\x5a');

// Moves up to `step` bytes of one layer's output into the other's input; all of it for step 0.
void carry(TlsRecordLayer& from, TlsRecordLayer& to, qsizetype step) {
    QByteArray& out = from.output();
    const qsizetype n = step == 0 ? out.size() : std::min(step, out.size());
    to.input().append(out.constData(), n);
    out.remove(0, n);
}

// Client and server joined by hand, each handed ciphertext `step` bytes at a time.
struct Pair {
    TlsRecordLayer client{TlsRecordLayer::Role::client, identity, key};
    TlsRecordLayer server;

    explicit Pair(QByteArray serverKey = key)
        : server(TlsRecordLayer::Role::server, identity, std::move(serverKey)) {}

    bool begin() { return client.begin() && server.begin(); }

    // Runs the handshake to its end; the outcome of each side.
    std::pair<TlsRecordLayer::Handshake, TlsRecordLayer::Handshake> handshake(qsizetype step) {
        using H = TlsRecordLayer::Handshake;
        H c = client.handshake();
        H s = H::wantMore;
        for (int turn = 0; turn < 100000 && (c == H::wantMore || s == H::wantMore); ++turn) {
            carry(client, server, step);
            if (s == H::wantMore)
                s = server.handshake();
            carry(server, client, step);
            if (c == H::wantMore)
                c = client.handshake();
            if (client.output().isEmpty() && server.output().isEmpty() &&
                server.input().isEmpty() && client.input().isEmpty() &&
                (c == H::failed || s == H::failed))
                break;
        }
        return {c, s};
    }
};

} // namespace

class TlsRecordLayerTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void records_anyCut_arriveWholeAndInOrder_data();
    void records_anyCut_arriveWholeAndInOrder();
    void handshake_otherKey_serverSeesWrongKey();
    void decrypt_tamperedRecord_fails();
    void shutdown_peerSeesClosed();
};

void TlsRecordLayerTest::records_anyCut_arriveWholeAndInOrder_data() {
    QTest::addColumn<qsizetype>("step");
    // One byte at a time cuts every header and body; 7 and 61 cut them at shifting places; 0
    // hands over everything at once, several records in one read.
    QTest::newRow("whole") << qsizetype(0);
    QTest::newRow("1 byte") << qsizetype(1);
    QTest::newRow("7 bytes") << qsizetype(7);
    QTest::newRow("61 bytes") << qsizetype(61);
    QTest::newRow("16 KiB + 3") << qsizetype(16 * 1024 + 3);
}

void TlsRecordLayerTest::records_anyCut_arriveWholeAndInOrder() {
    QFETCH(qsizetype, step);
    Pair pair;
    QVERIFY(pair.begin());
    const auto [c, s] = pair.handshake(step);
    QCOMPARE(c, TlsRecordLayer::Handshake::done);
    QCOMPARE(s, TlsRecordLayer::Handshake::done);

    // Small frames as input events make them, and one longer than a record.
    QByteArray sent;
    for (int i = 0; i < 40; ++i) {
        const QByteArray frame = QByteArray(1 + i * 3, char('a' + i % 26));
        QVERIFY(pair.client.encrypt(frame.constData(), frame.size()));
        sent += frame;
    }
    const QByteArray big(40000, 'Z');
    QVERIFY(pair.client.encrypt(big.constData(), big.size()));
    sent += big;

    QByteArray got;
    for (int turn = 0; turn < 200000 && !pair.client.output().isEmpty(); ++turn) {
        carry(pair.client, pair.server, step);
        QCOMPARE(pair.server.decrypt(got, 1 << 20), TlsRecordLayer::Read::more);
    }
    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent);
    QVERIFY(pair.server.input().isEmpty());
}

void TlsRecordLayerTest::handshake_otherKey_serverSeesWrongKey() {
    Pair pair(QByteArray(32, '\x11'));
    QVERIFY(pair.begin());
    const auto [c, s] = pair.handshake(0);
    QCOMPARE(s, TlsRecordLayer::Handshake::failed);
    QVERIFY(pair.server.wrongKey());
    QVERIFY(!pair.server.error(QAbstractSocket::SslHandshakeFailedError, "failed")
                 .description.isEmpty());
    QCOMPARE(c, TlsRecordLayer::Handshake::failed); // the server's alert tells the client
}

void TlsRecordLayerTest::decrypt_tamperedRecord_fails() {
    Pair pair;
    QVERIFY(pair.begin());
    QCOMPARE(pair.handshake(0).second, TlsRecordLayer::Handshake::done);
    const QByteArray text = QByteArrayLiteral("{\"key\":{}}");
    QVERIFY(pair.client.encrypt(text.constData(), text.size()));
    QByteArray& out = pair.client.output();
    out[out.size() - 1] = char(out[out.size() - 1] ^ 1); // the GCM tag
    carry(pair.client, pair.server, 0);
    QByteArray got;
    QCOMPARE(pair.server.decrypt(got, 1 << 20), TlsRecordLayer::Read::failed);
    QVERIFY(got.isEmpty());
}

void TlsRecordLayerTest::shutdown_peerSeesClosed() {
    Pair pair;
    QVERIFY(pair.begin());
    QCOMPARE(pair.handshake(0).second, TlsRecordLayer::Handshake::done);
    const QByteArray text = QByteArrayLiteral("last");
    QVERIFY(pair.client.encrypt(text.constData(), text.size()));
    pair.client.shutdown();
    carry(pair.client, pair.server, 0);
    QByteArray got;
    // What came before the close_notify is still handed over.
    QCOMPARE(pair.server.decrypt(got, 1 << 20), TlsRecordLayer::Read::closed);
    QCOMPARE(got, text);
}

QTEST_GUILESS_MAIN(TlsRecordLayerTest)
#include "tlsrecordlayer_test.moc"
