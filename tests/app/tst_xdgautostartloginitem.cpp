/*
 * Runs the login item against autostart folders inside temporary directories, so the user's own
 * autostart entries stay out of the tests. Registering and unregistering go through the item, and
 * the outcome is checked both with isRegistered() and by looking at the folder or the entry. For
 * the enabled and disabled cases the entry is written by hand at entryPath(), which tests reading
 * apart from writing. The quoting of the Exec line is tested through the static execLine(), with
 * no folder involved.
 */
#include "platform/desktop/xdgautostartloginitem.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tw;

class TestXdgAutostartLoginItem : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void registerItem_emptyFolder_writesEntryThatReadsBack();
    void unregisterItem_registered_removesEntry();
    void unregisterItem_nothingRegistered_succeeds();
    void registerItem_folderNotWritable_reportsReason();
    void isRegistered_entryDisabledByDesktop_false_data();
    void isRegistered_entryDisabledByDesktop_false();
    void execLine_specialCharacters_quotedAndEscaped_data();
    void execLine_specialCharacters_quotedAndEscaped();
};

// A file that cannot be opened gives an empty string, so the caller's checks on the text are what
// fail.
static QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void TestXdgAutostartLoginItem::registerItem_emptyFolder_writesEntryThatReadsBack() {
    QTemporaryDir dir;
    // Neither config nor autostart exists yet, so registering has to create both levels.
    const QString folder = dir.path() + QStringLiteral("/config/autostart");
    XdgAutostartLoginItem item(folder, {QStringLiteral("/opt/tw/bin/twinhollow")});
    QVERIFY(!item.isRegistered());

    QString error;
    QVERIFY(item.registerItem(&error));
    QVERIFY(item.isRegistered());
    const QString text = readAll(folder + QStringLiteral("/twinhollow.desktop"));
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The line breaks in the pattern pin the whole line: an Exec value with added quotes or
    // arguments would not match the check below.
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    QVERIFY(text.contains(QStringLiteral("\nExec=/opt/tw/bin/twinhollow\n")));
    // Nothing but the entry is left behind by the atomic write.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A second registration replaces the entry.
    QVERIFY(item.registerItem(&error));
    QVERIFY(item.isRegistered());
}

void TestXdgAutostartLoginItem::unregisterItem_registered_removesEntry() {
    QTemporaryDir dir;
    XdgAutostartLoginItem item(dir.path(), {QStringLiteral("/usr/bin/twinhollow")});
    QString error;
    QVERIFY(item.registerItem(&error));
    QVERIFY(item.unregisterItem(&error));
    QVERIFY(!item.isRegistered());
    // isRegistered() is also false for an entry that is present but disabled, so the absence of
    // the file is checked separately.
    QVERIFY(!QFileInfo::exists(item.entryPath()));
}

void TestXdgAutostartLoginItem::unregisterItem_nothingRegistered_succeeds() {
    QTemporaryDir dir;
    XdgAutostartLoginItem item(dir.path(), {QStringLiteral("/usr/bin/twinhollow")});
    QString error;
    // Having nothing to remove counts as success and leaves the error text empty.
    QVERIFY(item.unregisterItem(&error));
    QVERIFY(error.isEmpty());
    QVERIFY(!item.isRegistered());
}

void TestXdgAutostartLoginItem::registerItem_folderNotWritable_reportsReason() {
    QTemporaryDir dir;
    // A file where the folder should be: nothing can be created below it.
    QFile blocker(dir.path() + QStringLiteral("/autostart"));
    // Opening for writing creates the file, which then occupies the path the item takes for its
    // folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItem item(blocker.fileName(), {QStringLiteral("/usr/bin/twinhollow")});
    QString error;
    QVERIFY(!item.registerItem(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!item.isRegistered());
}

void TestXdgAutostartLoginItem::isRegistered_entryDisabledByDesktop_false_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("registered");
    QTest::newRow("plain") << QStringLiteral("[Desktop Entry]\nType=Application\nExec=tw\n")
                           << true;
    QTest::newRow("hidden") << QStringLiteral("[Desktop Entry]\nExec=tw\nHidden=true\n") << false;
    QTest::newRow("gnome off") << QStringLiteral(
                                      "[Desktop Entry]\nExec=tw\nX-GNOME-Autostart-enabled=false\n")
                               << false;
    // A key counts only in its own group: this Hidden belongs to the action, so the entry stays
    // enabled.
    QTest::newRow("hidden in other group")
        << QStringLiteral("[Desktop Entry]\nExec=tw\n[Desktop Action x]\nHidden=true\n") << true;
    // An entry without a command starts nothing, so it does not count as registered.
    QTest::newRow("no exec") << QStringLiteral("[Desktop Entry]\nType=Application\n") << false;
    QTest::newRow("not an entry") << QStringLiteral("garbage\x01\x02") << false;
}

void TestXdgAutostartLoginItem::isRegistered_entryDisabledByDesktop_false() {
    QFETCH(QString, text);
    QFETCH(bool, registered);
    QTemporaryDir dir;
    XdgAutostartLoginItem item(dir.path(), {QStringLiteral("tw")});
    // The temporary folder already exists, so the entry can be written here without
    // registerItem().
    QFile file(item.entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    QCOMPARE(item.isRegistered(), registered);
}

void TestXdgAutostartLoginItem::execLine_specialCharacters_quotedAndEscaped_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << QStringList{QStringLiteral("/usr/bin/tw")}
                           << QStringLiteral("/usr/bin/tw");
    QTest::newRow("space") << QStringList{QStringLiteral("/home/a b/tw")}
                           << QStringLiteral("\"/home/a b/tw\"");
    QTest::newRow("argument") << QStringList{QStringLiteral("/usr/bin/tw"),
                                             QStringLiteral("--no-tray")}
                              << QStringLiteral("/usr/bin/tw --no-tray");
    // Two escapings stack up. Quoting turns $ into \$ and the quote into \", then the escaping of
    // desktop file strings doubles each backslash, giving "/x/\\$a\\"b" in the file.
    QTest::newRow("dollar and quote")
        << QStringList{QStringLiteral("/x/$a\"b")} << QStringLiteral("\"/x/\\\\$a\\\\\"b\"");
    // A single % would begin a field code in an Exec line, so it is doubled; it does not call for
    // quotes.
    QTest::newRow("percent") << QStringList{QStringLiteral("/x/100%")}
                             << QStringLiteral("/x/100%%");
    // One backslash becomes two by quoting and four by string escaping.
    QTest::newRow("backslash") << QStringList{QStringLiteral("/x/a\\b")}
                               << QStringLiteral("\"/x/a\\\\\\\\b\"");
}

void TestXdgAutostartLoginItem::execLine_specialCharacters_quotedAndEscaped() {
    QFETCH(QStringList, command);
    QFETCH(QString, line);
    QCOMPARE(XdgAutostartLoginItem::execLine(command), line);
}

QTEST_GUILESS_MAIN(TestXdgAutostartLoginItem)
#include "tst_xdgautostartloginitem.moc"
