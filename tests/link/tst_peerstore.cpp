/*
 * Checks how a paired peer is kept in a keychain and how a device identity is kept in settings.
 * The peer tests go through two helpers that turn the callback-style save and load into plain
 * return values, which works because the fake keychain answers before the call returns. Some tests
 * look at or fill the fake's item map directly, so the stored text itself is pinned down and not
 * just the round trip. The identity tests use INI files in temporary directories and reopen a file
 * to show what was really written.
 */
#include "fakekeychain.h"
#include "link/deviceidentity.h"
#include "link/pairedpeer.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace tw;

namespace {

// The name holds a non-ASCII letter so that the round trip and the stored text also show how the
// name is encoded. The key has 32 bytes, the one size that load accepts in these tests.
PairedPeer samplePeer() {
    return PairedPeer{QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001"),
                      QStringLiteral("Studio Mac ü"), QByteArray(32, '\x5a')};
}

// Base64 text for a key of the given size. Sizes 31, 32 and 33 all give 44 characters, ending in
// two, one and no '=' signs, so the short and long rows cannot be told from a good key by text
// length alone.
QString keyText(int bytes) {
    return QString::fromLatin1(QByteArray(bytes, '\x11').toBase64());
}

// The fake keychain answers inside the call.
std::optional<PairedPeer> loadNow(Keychain& keychain) {
    // The callback writes to this local through a reference, so it must run before the function
    // returns. With a keychain that answers later, the result would be empty and the reference
    // would dangle.
    std::optional<PairedPeer> loaded;
    PairedPeer::load(keychain, [&loaded](const std::optional<PairedPeer>& peer) { loaded = peer; });
    return loaded;
}

// True only if the callback ran and brought no failure, so a save that never answers counts as
// failed. The error text is written only on a reported failure; otherwise the caller's string
// stays as it was.
bool saveNow(Keychain& keychain, const std::optional<PairedPeer>& peer, QString* error = nullptr) {
    bool answered = false;
    std::optional<QString> failure;
    PairedPeer::save(keychain, peer, [&](const std::optional<QString>& e) {
        answered = true;
        failure = e;
    });
    if (failure && error)
        *error = *failure;
    return answered && !failure;
}

} // namespace

class TestPeerStore : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void save_noItem_storedJsonLoadsEqual() {
        FakeKeychain keychain;
        const PairedPeer peer = samplePeer();
        QString error;
        QVERIFY(saveNow(keychain, peer, &error));
        QVERIFY(keychain.items.contains(QStringLiteral("paired-peer")));
        QCOMPARE(loadNow(keychain), std::optional<PairedPeer>(peer));
        const QString text = keychain.items.value(QStringLiteral("paired-peer"));
        // The stored JSON must be compact: no space after a colon that follows a quoted name, and
        // no line break.
        QVERIFY(!text.contains(QStringLiteral("\": ")) && !text.contains(QLatin1Char('\n')));
        QVERIFY(text.contains(QStringLiteral("\"name\":\"Studio Mac ü\"")));
        QVERIFY(text.contains(QStringLiteral("\"key\":\"") +
                              QString::fromLatin1(peer.key.toBase64()) + QStringLiteral("\"")));
    }

    void save_existingItem_replacesIt() {
        FakeKeychain keychain;
        QVERIFY(saveNow(keychain, samplePeer()));
        PairedPeer renamed = samplePeer();
        renamed.name = QStringLiteral("Other name");
        renamed.key = QByteArray(32, '\x01');
        QVERIFY(saveNow(keychain, renamed));
        QCOMPARE(keychain.items.size(), 1);
        QCOMPARE(loadNow(keychain), std::optional<PairedPeer>(renamed));
    }

    void save_none_removesItem() {
        FakeKeychain keychain;
        QVERIFY(saveNow(keychain, std::nullopt)); // nothing stored: nothing happens
        QVERIFY(keychain.items.isEmpty());
        QVERIFY(saveNow(keychain, samplePeer()));
        QVERIFY(saveNow(keychain, std::nullopt));
        QVERIFY(keychain.items.isEmpty());
        QCOMPARE(loadNow(keychain), std::nullopt);
    }

    void save_keychainRefuses_reportsFailureAndKeepsOldItem() {
        FakeKeychain keychain;
        QVERIFY(saveNow(keychain, samplePeer()));
        keychain.failWrites(QStringLiteral("The keyring is locked"));
        PairedPeer other = samplePeer();
        // A different id makes the old and the new peer unequal, so the load below can tell which
        // one is stored.
        other.id = QStringLiteral("OTHER");
        QString error;
        QVERIFY(!saveNow(keychain, other, &error));
        QCOMPARE(error, QStringLiteral("The keyring is locked"));
        QCOMPARE(loadNow(keychain), std::optional<PairedPeer>(samplePeer()));
    }

    void load_storedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loads");
        // The good key for the rows below; rows that keep it unchanged and are still refused fail
        // for another reason.
        const QString key = keyText(32);
        QTest::newRow("members in another order, extra member")
            << QStringLiteral("{\"key\":\"%1\",\"extra\":[1,2],\"name\":\"B\",\"id\":\"A\"}")
                   .arg(key)
            << true;
        QTest::newRow("empty id and name")
            << QStringLiteral("{\"id\":\"\",\"name\":\"\",\"key\":\"%1\"}").arg(key) << true;
        QTest::newRow("not json") << QStringLiteral("{\"id\":\"A\",") << false;
        QTest::newRow("empty text") << QString() << false;
        QTest::newRow("array") << QStringLiteral("[\"A\",\"B\"]") << false;
        QTest::newRow("missing key") << QStringLiteral("{\"id\":\"A\",\"name\":\"B\"}") << false;
        QTest::newRow("missing id")
            << QStringLiteral("{\"name\":\"B\",\"key\":\"%1\"}").arg(key) << false;
        QTest::newRow("missing name")
            << QStringLiteral("{\"id\":\"A\",\"key\":\"%1\"}").arg(key) << false;
        QTest::newRow("id not a string")
            << QStringLiteral("{\"id\":7,\"name\":\"B\",\"key\":\"%1\"}").arg(key) << false;
        QTest::newRow("key null") << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":null}")
                                  << false;
        QTest::newRow("key short")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"%1\"}").arg(keyText(31))
            << false;
        QTest::newRow("key long")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"%1\"}").arg(keyText(33))
            << false;
        QTest::newRow("key empty")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"\"}") << false;
        // Dropping the one '=' leaves 43 characters that still carry all 32 bytes, so a check of
        // the decoded size alone would not refuse this row.
        QTest::newRow("key without padding")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"%1\"}").arg(key.chopped(1))
            << false;
        // Three 0xfb bytes give the 6-bit values 62, 63, 47 and 59, which is "-_v7" in the URL
        // alphabet and "+/v7" in the standard one. The text therefore surely contains characters
        // that only the URL alphabet has.
        QTest::newRow("key url alphabet")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"%1\"}")
                   .arg(QString::fromLatin1(
                       QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)))
            << false;
        // 32 bytes encode to 43 characters and one '='. The character at index 42 carries four key
        // bits and two unused ones, and 'B' has the value 1, which sets an unused bit. A lenient
        // decoder returns the same 32 bytes as before, so refusing the row takes a check of the
        // text itself.
        QString strayBits = QString::fromLatin1(QByteArray(32, '\0').toBase64());
        strayBits[42] = QLatin1Char('B');
        QTest::newRow("key with stray bits")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\"%1\"}").arg(strayBits)
            << false;
        // The space replaces the first character, so the text keeps its length of 44.
        QTest::newRow("key with a space")
            << QStringLiteral("{\"id\":\"A\",\"name\":\"B\",\"key\":\" %1\"}").arg(key.mid(1))
            << false;
    }

    void load_storedText() {
        QFETCH(QString, text);
        QFETCH(bool, loads);
        FakeKeychain keychain;
        // Puts the text in place without save, since save could not produce the malformed rows.
        keychain.items.insert(QStringLiteral("paired-peer"), text);
        const auto peer = loadNow(keychain);
        QCOMPARE(peer.has_value(), loads);
        if (peer)
            QCOMPARE(peer->key.size(), 32);
        // A bad item is left for the user's next pairing to replace, not erased behind them.
        QCOMPARE(keychain.items.value(QStringLiteral("paired-peer")), text);
    }

    void load_nothingStored_none() {
        FakeKeychain keychain;
        QCOMPARE(loadNow(keychain), std::nullopt);
    }

    void fromSettings_firstUse_storesUpperCaseUuidAndReadsItBack() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        DeviceIdentity first;
        {
            // The inner scope destroys the QSettings object, which writes pending changes to the
            // file before it is opened again.
            QSettings settings(file, QSettings::IniFormat);
            first = DeviceIdentity::fromSettings(settings, [] { return QStringLiteral("th-a"); });
        }
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(uuid.match(first.id).hasMatch(), qPrintable(first.id));
        QCOMPARE(first.name, QStringLiteral("th-a"));

        QSettings again(file, QSettings::IniFormat);
        QCOMPARE(again.value(QStringLiteral("deviceID")).toString(), first.id);
        // The callback now gives another name: the id must come from the file, while the name is
        // taken fresh from the callback.
        const DeviceIdentity second =
            DeviceIdentity::fromSettings(again, [] { return QStringLiteral("renamed"); });
        QCOMPARE(second.id, first.id);
        QCOMPARE(second.name, QStringLiteral("renamed"));
    }

    void fromSettings_twoFreshStores_differentIdentifiers() {
        QTemporaryDir dir;
        QSettings a(dir.filePath(QStringLiteral("a.ini")), QSettings::IniFormat);
        QSettings b(dir.filePath(QStringLiteral("b.ini")), QSettings::IniFormat);
        const auto name = [] { return QString(); };
        QVERIFY(DeviceIdentity::fromSettings(a, name).id !=
                DeviceIdentity::fromSettings(b, name).id);
    }

    void fromSettings_storedValue_usedUnchanged_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QString();
        // This text has no UUID shape, so the test also shows that a stored id is neither checked
        // nor converted to upper case.
        QTest::newRow("lower case") << QStringLiteral("not-a-uuid at all");
    }

    void fromSettings_storedValue_usedUnchanged() {
        QFETCH(QString, stored);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("deviceID"), stored);
        }
        QSettings settings(file, QSettings::IniFormat);
        const DeviceIdentity identity =
            DeviceIdentity::fromSettings(settings, [] { return QStringLiteral("n"); });
        QCOMPARE(identity.id, stored);
        // The stored value must stay too; returning it while writing a new one would change the id
        // at the next start.
        QCOMPARE(settings.value(QStringLiteral("deviceID")).toString(), stored);
    }
};

QTEST_GUILESS_MAIN(TestPeerStore)
#include "tst_peerstore.moc"
