// The German translation: complete and current with the texts in the code, compiled into the
// program, and chosen by the user's locale.
#include "ui/translation.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

namespace {

struct Message {
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete"; empty when finished
};

QList<Message> readCatalogue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            message = Message{context, {}, {}, {}};
        } else if (xml.name() == u"source") {
            message.source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            message.type = xml.attributes().value(QStringLiteral("type")).toString();
            message.translation = xml.readElementText();
            messages << message;
        }
    }
    return xml.hasError() ? QList<Message>{} : messages;
}

QStringList placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    QStringList found;
    for (const auto& match : placeholder.globalMatch(text))
        found << match.captured();
    std::sort(found.begin(), found.end());
    return found;
}

// What must survive translation: the symbols of the shortcuts, "Mac", and the spaces a text
// is joined to its neighbour with.
QString lostFrom(const Message& m) {
    if (placeholders(m.source) != placeholders(m.translation))
        return QStringLiteral("placeholders");
    for (const QChar symbol : {u'⌘', u'⌥', u'⌃', u'⇧'}) {
        if (m.source.count(symbol) != m.translation.count(symbol))
            return QStringLiteral("a shortcut symbol");
    }
    if (m.source.contains(u"Mac") && !m.translation.contains(u"Mac"))
        return QStringLiteral("Mac");
    if (m.source.startsWith(u' ') != m.translation.startsWith(u' ') ||
        m.source.endsWith(u' ') != m.translation.endsWith(u' ') ||
        m.source.endsWith(u'\n') != m.translation.endsWith(u'\n'))
        return QStringLiteral("the space or line end at an end");
    return {};
}

QString firstLine(const QByteArray& output) {
    return QString::fromUtf8(output).section(u'\n', 0, 0);
}

} // namespace

class TestTranslations : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void catalogue_everyMessage_finishedAndFaithful();
    void catalogue_extractedAgain_unchanged();
    void load_german_translatesEveryMessage();
    void load_locale_germanOnlyForGerman_data();
    void load_locale_germanOnlyForGerman();
    void program_environment_helpInChosenLanguage_data();
    void program_environment_helpInChosenLanguage();
};

void TestTranslations::catalogue_everyMessage_finishedAndFaithful() {
    const QList<Message> messages = readCatalogue(QStringLiteral(TW_TS_FILE));
    QVERIFY2(messages.size() > 50, "the catalogue did not read");
    QStringList faults;
    for (const Message& m : messages) {
        const QString where = m.context + u": " + m.source;
        if (!m.type.isEmpty() || m.translation.isEmpty())
            faults << where + u" (" + (m.type.isEmpty() ? QStringLiteral("empty") : m.type) + u')';
        else if (const QString lost = lostFrom(m); !lost.isEmpty())
            faults << where + u" (lost " + lost + u')';
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// A text added, changed or removed in the code without the catalogue being extracted again
// (cmake --build build --target update_translations) shows here, before a user sees English.
void TestTranslations::catalogue_extractedAgain_unchanged() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("twinhollow_de.ts"));
    QVERIFY(QFile::copy(QStringLiteral(TW_TS_FILE), copy));
    QProcess lupdate;
    lupdate.start(QStringLiteral(TW_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-no-obsolete"),
                   QStringLiteral("-locations"), QStringLiteral("none"),
                   u'@' + QStringLiteral(TW_LUPDATE_SOURCES), QStringLiteral("-ts"), copy});
    QVERIFY(lupdate.waitForFinished(60000));
    QCOMPARE(lupdate.exitCode(), 0);

    const QList<Message> before = readCatalogue(QStringLiteral(TW_TS_FILE));
    const QList<Message> after = readCatalogue(copy);
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    QStringList changed;
    for (const Message& m : after) {
        const bool known = std::any_of(before.begin(), before.end(), [&](const Message& b) {
            return b.context == m.context && b.source == m.source;
        });
        if (!known || !m.type.isEmpty())
            changed << u"new: " + m.context + u": " + m.source;
    }
    for (const Message& b : before) {
        const bool kept = std::any_of(after.begin(), after.end(), [&](const Message& m) {
            return b.context == m.context && b.source == m.source;
        });
        if (!kept)
            changed << u"gone: " + b.context + u": " + b.source;
    }
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(u'\n')));
}

void TestTranslations::load_german_translatesEveryMessage() {
    const auto translator = tw::Translation::load(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY2(translator, "no German translation in the program");
    const QList<Message> messages = readCatalogue(QStringLiteral(TW_TS_FILE));
    QVERIFY(!messages.isEmpty());
    QStringList missing;
    for (const Message& m : messages) {
        const QByteArray context = m.context.toUtf8();
        const QByteArray source = m.source.toUtf8();
        if (translator->translate(context.constData(), source.constData()) != m.translation)
            missing << m.context + u": " + m.source;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
}

void TestTranslations::load_locale_germanOnlyForGerman_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("german");
    QTest::newRow("Germany") << QStringLiteral("de_DE") << true;
    QTest::newRow("Austria") << QStringLiteral("de_AT") << true;
    QTest::newRow("Switzerland") << QStringLiteral("de_CH") << true;
    QTest::newRow("United States") << QStringLiteral("en_US") << false;
    QTest::newRow("France") << QStringLiteral("fr_FR") << false;
    QTest::newRow("C") << QStringLiteral("C") << false;
}

void TestTranslations::load_locale_germanOnlyForGerman() {
    QFETCH(QString, locale);
    QFETCH(bool, german);
    QCOMPARE(tw::Translation::load(QLocale(locale)) != nullptr, german);
}

// The program reads the languages as the desktop sets them: LANGUAGE first (a list, in order of
// preference), then LC_ALL, LC_MESSAGES and LANG.
void TestTranslations::program_environment_helpInChosenLanguage_data() {
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("firstLine");
    const QString german = QStringLiteral("Aufruf: twinhollow [--no-tray] [--verbose]");
    const QString english = QStringLiteral("Usage: twinhollow [--no-tray] [--verbose]");
    QTest::newRow("LANGUAGE=de") << QStringList{QStringLiteral("LANGUAGE=de")} << german;
    QTest::newRow("LANG=de_DE") << QStringList{QStringLiteral("LANG=de_DE.UTF-8")} << german;
    QTest::newRow("LC_MESSAGES=de_AT over LANG=C")
        << QStringList{QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_MESSAGES=de_AT.UTF-8")}
        << german;
    QTest::newRow("LC_ALL=C over LANG=de_DE")
        << QStringList{QStringLiteral("LANG=de_DE.UTF-8"), QStringLiteral("LC_ALL=C.UTF-8")}
        << english;
    QTest::newRow("LANGUAGE=fr:de, French missing")
        << QStringList{QStringLiteral("LANGUAGE=fr:de")} << german;
    QTest::newRow("LANGUAGE=en:de, English first")
        << QStringList{QStringLiteral("LANGUAGE=en:de"), QStringLiteral("LANG=de_DE.UTF-8")}
        << english;
    QTest::newRow("LANG=fr_FR") << QStringList{QStringLiteral("LANG=fr_FR.UTF-8")} << english;
    QTest::newRow("nothing set") << QStringList{} << english;
}

void TestTranslations::program_environment_helpInChosenLanguage() {
    QFETCH(QStringList, environment);
    QFETCH(QString, firstLine);
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    for (const QString& entry : std::as_const(environment))
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TW_PROGRAM), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(::firstLine(program.readAllStandardOutput()), firstLine);
}

QTEST_GUILESS_MAIN(TestTranslations)

#include "tst_translations.moc"
