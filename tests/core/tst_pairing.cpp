/*
 * Checks pairing from the typed code to the shared session key: normalising and validating codes,
 * deriving a 32-byte pre-shared key from a code, and combining an X25519 key exchange with the
 * code and both device ids. Fixed inputs are compared with vectors computed outside the program,
 * so a change that both ends would agree on still fails here. Random inputs are checked for
 * properties such as agreement between the two sides. The tests share only constants, so they can
 * run in any order.
 */
#include "core/pairingcode.h"
#include "core/pairingcrypto.h"
#include "core/transport.h"

#include <QtTest>

using namespace tw;

namespace {

// RFC 7748 section 6.1.
const QByteArray alicePrivate =
    QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const QByteArray alicePublic =
    QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const QByteArray bobPrivate =
    QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const QByteArray bobPublic =
    QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

// Both ids feed into the session vectors below, so changing either one means recomputing those.
// The PSK vectors depend on the code alone.
const QString idA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString idB = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

// Computed separately with Python's hmac and the cryptography package's X25519 and HKDF,
// and checked against `openssl dgst -mac HMAC` and `openssl kdf HKDF`.
const QByteArray pskEmpty =
    QByteArray::fromHex("bdb2d09ce6edc389df39844b3840d1c40e10f70af80cb6b9f7894ba30fd830bb");
// The two codes differ only in their last character, yet need unrelated keys.
const QByteArray pskK7M2QX =
    QByteArray::fromHex("3938d014b65a1faae2ee961b561829c39ef52ebbb437255b005b4ca02ef9e301");
const QByteArray pskK7M2QY =
    QByteArray::fromHex("38a77796d5a13189b0fc2db2658ea9e00404191b9a72eee1b6a4b52ab37386d7");
// Derived from the Alice and Bob key pair, idA and idB, and the code in the constant's name.
const QByteArray sessionK7M2QX =
    QByteArray::fromHex("9d40daa0e6f1e77bdc6720d8d62efa5443809ea9f8fc9745d8120e69f2ba1692");
const QByteArray sessionK7M2QY =
    QByteArray::fromHex("b3d48db38e18161afbe491b1054a0ebcd865846c2069313b10f75185ff99e850");

// Stops the whole run on a rejected key, because QVERIFY expands to a plain return and cannot be
// used in a function that returns a value.
PairingCrypto::KeyPair keyFrom(const QByteArray& raw) {
    auto key = PairingCrypto::KeyPair::fromPrivateKey(raw);
    if (!key)
        qFatal("test key rejected");
    return std::move(*key);
}

} // namespace

// Qt Test runs every private slot as a test, except that a slot ending in _data fills the table
// for the slot of the same name, which then runs once per row. The two names must stay in step
// when either is renamed.
class TestPairing : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void normalize_typedText_canonicalForm_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("K7M2QX") << QStringLiteral("K7M2QX");
        QTest::newRow("lower case") << QStringLiteral("k7m2qx") << QStringLiteral("K7M2QX");
        QTest::newRow("outer spaces") << QStringLiteral(" K7M2QX ") << QStringLiteral("K7M2QX");
        QTest::newRow("space and hyphen inside")
            << QStringLiteral("k7m 2-qx") << QStringLiteral("K7M2QX");
        QTest::newRow("tab, newline, no-break and ideographic spaces")
            << QStringLiteral("\tK7M\u00A02QX\u3000\n") << QStringLiteral("K7M2QX");
        // The result may be longer than the input: six characters become seven here, so length can
        // only be judged after normalising.
        QTest::newRow("full upper-casing") << QStringLiteral("straße") << QStringLiteral("STRASSE");
        // Normalising strips separators but does not filter; refusing foreign characters is left
        // to isValid, as its underscore row shows.
        QTest::newRow("keeps characters outside the alphabet")
            << QStringLiteral("ab_c1.0") << QStringLiteral("AB_C1.0");
        // QString compares null and empty as equal, so either result passes.
        QTest::newRow("only separators") << QStringLiteral(" - - ") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void normalize_typedText_canonicalForm() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(PairingCode::normalize(typed), expected);
    }

    void isValid_text_expected_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper case") << QStringLiteral("K7M2QX") << true;
        QTest::newRow("lower case") << QStringLiteral("k7m2qx") << true;
        QTest::newRow("leading and trailing space") << QStringLiteral(" K7M2QX ") << true;
        QTest::newRow("space and hyphen inside") << QStringLiteral("K7M 2-QX") << true;
        // Takes both ends of the letters and digits, A, Z, 2 and 9, plus H and J, the neighbours
        // of the excluded I.
        QTest::newRow("whole alphabet range") << QStringLiteral("AZ29HJ") << true;
        // Six characters long, so only the 1 can make it fail.
        QTest::newRow("placeholder with 1") << QStringLiteral("ABC123") << false;
        QTest::newRow("holds 0") << QStringLiteral("K7M0QX") << false;
        QTest::newRow("holds I") << QStringLiteral("K7MIQX") << false;
        QTest::newRow("holds O") << QStringLiteral("K7MOQX") << false;
        QTest::newRow("five characters") << QStringLiteral("K7M2Q") << false;
        QTest::newRow("seven characters") << QStringLiteral("K7M2QXA") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("underscore") << QStringLiteral("K7M_QX") << false;
        QTest::newRow("accented letter") << QStringLiteral("K7M\u00C9QX") << false;
        // The mark counts as a QChar of its own, which brings the text to six; it therefore fails
        // on the alphabet and not on length.
        QTest::newRow("combining mark") << QStringLiteral("K7MEQ\u0301") << false;
        // "ß" upper-cases to two letters: five typed characters become a valid six.
        QTest::newRow("sharp s expands") << QStringLiteral("K7Mß2") << true;
    }
    void isValid_text_expected() {
        QFETCH(QString, code);
        QFETCH(bool, valid);
        QCOMPARE(PairingCode::isValid(code), valid);
    }

    void generate_manyCodes_allValidAndVaried() {
        QSet<QString> seen;
        QSet<QChar> characters;
        for (int i = 0; i < 2000; ++i) {
            const QString code = PairingCode::generate();
            QCOMPARE(code.size(), PairingCode::length);
            QVERIFY2(PairingCode::isValid(code), qPrintable(code));
            // A generated code is already canonical, so the text shown to a user equals the text
            // that keys are derived from.
            QCOMPARE(PairingCode::normalize(code), code);
            seen.insert(code);
            for (QChar c : code)
                characters.insert(c);
        }
        // 2000 draws from 32^6 codes: a repeat is a one-in-a-thousand event, many are a fault.
        QVERIFY(seen.size() >= 1995);
        // 12,000 characters over 32 symbols give about 375 of each, so a missing one means a
        // biased generator. Comparing sizes is enough, since isValid has already confined each
        // character to the alphabet.
        QCOMPARE(characters.size(), PairingCode::alphabet.size());
    }

    void pairingPSK_knownCodes_matchVectors_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << pskEmpty;
        QTest::newRow("K7M2QX") << QStringLiteral("K7M2QX") << pskK7M2QX;
        QTest::newRow("K7M2QY") << QStringLiteral("K7M2QY") << pskK7M2QY;
        // Reusing the vector of the plain code proves that the code is normalised before the key
        // is derived.
        QTest::newRow("lower case with hyphen") << QStringLiteral("k7m-2qx") << pskK7M2QX;
        QTest::newRow("upper case with space") << QStringLiteral("K7M 2QX") << pskK7M2QX;
    }
    void pairingPSK_knownCodes_matchVectors() {
        QFETCH(QString, code);
        QFETCH(QByteArray, expected);
        // Hex on both sides makes a failure print digits that can be held against the vectors
        // above.
        QCOMPARE(Transport::pairingPSK(code).toHex(), expected.toHex());
    }

    // pairingPSK does not validate: empty and invalid codes also yield a full-length key, so
    // callers that care must ask isValid first.
    void pairingPSK_anyCode_32Bytes_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << QString();
        QTest::newRow("only separators") << QStringLiteral(" - ");
        QTest::newRow("invalid") << QStringLiteral("ABC123");
        // Each ß upper-cases to SS, so the normalised text has twice as many characters as the
        // typed one.
        QTest::newRow("long non-ASCII") << QStringLiteral(
            "ßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßß");
    }
    void pairingPSK_anyCode_32Bytes() {
        QFETCH(QString, code);
        QCOMPARE(Transport::pairingPSK(code).size(), 32);
    }

    void parameters_kinds_carryKeyAndIdentity() {
        const QByteArray key(32, '\x5a');
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braced initialiser at its comma and pass QCOMPARE too many arguments.
        QCOMPARE(Transport::sessionParameters(key),
                 (TransportParameters{key, QByteArrayLiteral("Twinhollow")}));
        QCOMPARE(Transport::pairingParameters(QStringLiteral("k7m-2qx")),
                 (TransportParameters{pskK7M2QX, QByteArrayLiteral("Twinhollow-pair")}));
        // Pairing parameters carry the same identity for both codes, so the difference must come
        // from the key.
        QVERIFY(Transport::pairingParameters(QStringLiteral("K7M2QX")) !=
                Transport::pairingParameters(QStringLiteral("K7M2QY")));
    }

    void keyPair_fromRfcPrivateKey_rfcPublicKey() {
        QCOMPARE(keyFrom(alicePrivate).publicKey().toHex(), alicePublic.toHex());
        QCOMPARE(keyFrom(bobPrivate).publicKey().toHex(), bobPublic.toHex());
        // Calls fromPrivateKey directly, since keyFrom would abort the run on the short key that
        // is expected to be refused.
        QVERIFY(!PairingCrypto::KeyPair::fromPrivateKey(alicePrivate.left(31)));
    }

    void keyPair_generate_freshKeys() {
        const auto a = PairingCrypto::KeyPair::generate();
        const auto b = PairingCrypto::KeyPair::generate();
        QCOMPARE(a.publicKey().size(), 32);
        QVERIFY(a.publicKey() != b.publicKey());
    }

    void deriveSessionKey_knownInputs_matchesVector_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("K7M2QX") << QStringLiteral("K7M2QX") << sessionK7M2QX;
        QTest::newRow("same code typed differently") << QStringLiteral("k7m-2qx") << sessionK7M2QX;
        QTest::newRow("other code") << QStringLiteral("K7M2QY") << sessionK7M2QY;
    }
    void deriveSessionKey_knownInputs_matchesVector() {
        QFETCH(QString, code);
        QFETCH(QByteArray, expected);
        const auto alice = keyFrom(alicePrivate);
        const auto bob = keyFrom(bobPrivate);
        // Either side, either order of ids: the same key.
        const auto fromAlice = PairingCrypto::deriveSessionKey(alice, bobPublic, code, {idA, idB});
        const auto fromBob = PairingCrypto::deriveSessionKey(bob, alicePublic, code, {idB, idA});
        // fromBob changes both the side and the id order; this call changes the order alone, so a
        // failure here points to how the ids are sorted or combined.
        const auto swapped = PairingCrypto::deriveSessionKey(alice, bobPublic, code, {idB, idA});
        // QVERIFY2 leaves the test when a key is absent, so the dereferences below are never
        // reached without one.
        QVERIFY2(fromAlice.key, qPrintable(fromAlice.error));
        QVERIFY2(fromBob.key, qPrintable(fromBob.error));
        QVERIFY2(swapped.key, qPrintable(swapped.error));
        QCOMPARE(fromAlice.key->toHex(), expected.toHex());
        QCOMPARE(fromBob.key->toHex(), expected.toHex());
        QCOMPARE(swapped.key->toHex(), expected.toHex());
    }

    // The key pairs are random, so no fixed vector applies; the test compares the two sides with
    // each other, with the code typed differently on one of them.
    void deriveSessionKey_generatedPairs_agreeAndDependOnInputs() {
        const auto host = PairingCrypto::KeyPair::generate();
        const auto joiner = PairingCrypto::KeyPair::generate();
        const auto a = PairingCrypto::deriveSessionKey(host, joiner.publicKey(),
                                                       QStringLiteral("K7M2QX"), {idA, idB});
        const auto b = PairingCrypto::deriveSessionKey(joiner, host.publicKey(),
                                                       QStringLiteral(" k7m2-qx"), {idB, idA});
        QVERIFY(a.key && b.key);
        QCOMPARE(a.key->size(), PairingCrypto::sessionKeyLength);
        QCOMPARE(*a.key, *b.key);
        // Only the last digit of the second id changes, from 0 to 1, while keys and code stay the
        // same, so a different result shows that the ids enter the derivation.
        const auto otherIds = PairingCrypto::deriveSessionKey(
            host, joiner.publicKey(), QStringLiteral("K7M2QX"),
            {idA, QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA1")});
        QVERIFY(otherIds.key);
        QVERIFY(*otherIds.key != *a.key);
    }

    // The first three rows have the wrong length. The last two are 32 bytes long, so a length
    // check alone would let them through and the exchange itself has to fail.
    void deriveSessionKey_badPeerKey_fails_data() {
        QTest::addColumn<QByteArray>("peerKey");
        QTest::newRow("31 bytes") << bobPublic.left(31);
        QTest::newRow("33 bytes") << (bobPublic + '\x01');
        QTest::newRow("empty") << QByteArray();
        // Low-order points give an all-zero secret; OpenSSL refuses them.
        QTest::newRow("all zero") << QByteArray(32, '\0');
        QTest::newRow("order-1 point") << QByteArray::fromHex(
            "0100000000000000000000000000000000000000000000000000000000000000");
    }
    // A refused peer key must be reported through the result, with no key and a non-empty error
    // text that a caller can show.
    void deriveSessionKey_badPeerKey_fails() {
        QFETCH(QByteArray, peerKey);
        const auto result = PairingCrypto::deriveSessionKey(keyFrom(alicePrivate), peerKey,
                                                            QStringLiteral("K7M2QX"), {idA, idB});
        QVERIFY(!result.key);
        QVERIFY(!result.error.isEmpty());
    }
};

// Provides a main with QCoreApplication, so the tests need no display. The moc include has to
// follow the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestPairing)
#include "tst_pairing.moc"
