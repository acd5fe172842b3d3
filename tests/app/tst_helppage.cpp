#include "platform/desktop/helppage.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace tw;

class TestHelpPage : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void locate_buildTree_findsPageWithBothSections_data();
    void locate_buildTree_findsPageWithBothSections();
    void open_anchor_startsOpenerWithFileUrlAndFragment_data();
    void open_anchor_startsOpenerWithFileUrlAndFragment();
    void open_pageMissing_false();
    void open_openerMissing_false();
};

// The page in the locale's language where there is one, with the sections the panel opens.
void TestHelpPage::locate_buildTree_findsPageWithBothSections_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("name");
    QTest::newRow("English") << QLocale(QLocale::English) << QStringLiteral("permissions.html");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Austria)
                            << QStringLiteral("permissions.de.html");
    QTest::newRow("French, none") << QLocale(QLocale::French) << QStringLiteral("permissions.html");
}

void TestHelpPage::locate_buildTree_findsPageWithBothSections() {
    QFETCH(QLocale, locale);
    QFETCH(QString, name);
    const QString path = HelpPage::locate(locale);
    QVERIFY2(!path.isEmpty(), "the permissions page is not installed in the build tree");
    QCOMPARE(QFileInfo(path).fileName(), name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray html = file.readAll();
    QVERIFY(html.contains("id=\"Privacy_Accessibility\""));
    QVERIFY(html.contains("id=\"Privacy_ListenEvent\""));
}

void TestHelpPage::open_anchor_startsOpenerWithFileUrlAndFragment_data() {
    QTest::addColumn<QString>("anchor");
    QTest::newRow("accessibility") << QStringLiteral("Privacy_Accessibility");
    QTest::newRow("input monitoring") << QStringLiteral("Privacy_ListenEvent");
}

void TestHelpPage::open_anchor_startsOpenerWithFileUrlAndFragment() {
    QFETCH(QString, anchor);
    QTemporaryDir dir;
    // A page in a folder with a space and a shell character: the address must arrive whole.
    QDir().mkpath(dir.path() + QStringLiteral("/my help;x"));
    const QString page = dir.path() + QStringLiteral("/my help;x/permissions.html");
    QFile pageFile(page);
    QVERIFY(pageFile.open(QIODevice::WriteOnly));
    pageFile.write("<html></html>");
    pageFile.close();

    // The opener records its arguments, one per line.
    const QString record = dir.path() + QStringLiteral("/args");
    const QString opener = dir.path() + QStringLiteral("/opener");
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Written under a temporary name and then renamed in the same folder, so the record appears
    // complete. The test waits only for the file to exist and could otherwise read half of it.
    script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" \"" +
                 record.toUtf8() + "\"\n");
    script.close();
    // Without the execute permission the script could not be started as a program.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    HelpPage help(page, opener);
    QVERIFY(help.open(anchor));
    // The opener is a process of its own, and its record can appear after open() has returned.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 5000);
    QFile args(record);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Exactly one argument: an address split at the space or the semicolon would not arrive as a
    // single line.
    QCOMPARE(lines.size(), 1);
    const QUrl url(lines.first());
    QVERIFY(url.isLocalFile());
    // Canonical paths, because the temporary folder may be reached through a symbolic link.
    QCOMPARE(QFileInfo(url.toLocalFile()).canonicalFilePath(), QFileInfo(page).canonicalFilePath());
    QCOMPARE(url.fragment(), anchor);
}

void TestHelpPage::open_pageMissing_false() {
    // The opener exists, so the false can only be due to the page.
    HelpPage help(QStringLiteral("/nonexistent/permissions.html"), QStringLiteral("/bin/true"));
    QVERIFY(!help.open(QStringLiteral("Privacy_Accessibility")));
    // An empty path is what locate() is taken to return when it finds no page.
    HelpPage none(QString(), QStringLiteral("/bin/true"));
    QVERIFY(!none.open(QStringLiteral("Privacy_Accessibility")));
}

void TestHelpPage::open_openerMissing_false() {
    // The real page, so that only the opener is missing.
    const QString page = HelpPage::locate();
    QVERIFY(!page.isEmpty());
    HelpPage help(page, QStringLiteral("/nonexistent/xdg-open"));
    QVERIFY(!help.open(QStringLiteral("Privacy_Accessibility")));
}

QTEST_GUILESS_MAIN(TestHelpPage)
#include "tst_helppage.moc"
