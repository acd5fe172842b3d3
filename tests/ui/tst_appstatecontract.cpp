// AppState is the one statement of the observable state. The panel's tests use a stand-in
// (MockAppState.qml) and people read the contract note; both must name AppState's members, so
// that a member added, renamed or retyped in one place fails here instead of leaving panel tests
// that pass against a state the program does not have. (The control interface's XML is held to
// AppState by tst_controlinterface.)

#include "app/appstate.h"

#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <memory>

using namespace tw;

namespace {

// What the stand-in adds for its tests: the answer it gives and the calls it saw.
const QSet<QString> mockControls{QStringLiteral("refusePeerWith"), QStringLiteral("calls"),
                                 QStringLiteral("record"), QStringLiteral("callsOf")};

struct Members {
    QMap<QString, QMetaType> properties;
    QMap<QString, int> operations; // name -> number of arguments
};

Members membersOf(const QMetaObject& meta, int propertyOffset, int methodOffset) {
    Members members;
    for (int i = propertyOffset; i < meta.propertyCount(); ++i)
        members.properties.insert(QString::fromLatin1(meta.property(i).name()),
                                  meta.property(i).metaType());
    for (int i = methodOffset; i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal || method.access() != QMetaMethod::Public)
            continue;
        members.operations.insert(QString::fromLatin1(method.name()), method.parameterCount());
    }
    return members;
}

Members appState() {
    const QMetaObject& meta = AppState::staticMetaObject;
    return membersOf(meta, meta.propertyOffset(), meta.methodOffset());
}

// QML has string, bool and int of its own; every other member is a var there.
QMetaType inQml(QMetaType type) {
    if (type == QMetaType::fromType<QString>() || type == QMetaType::fromType<bool>() ||
        type == QMetaType::fromType<int>())
        return type;
    return QMetaType::fromType<QVariant>();
}

template <typename Map> QStringList names(const Map& map) {
    QStringList list = map.keys();
    list.sort();
    return list;
}

// The members named in one section's table of the contract note.
QStringList noteTable(const QString& note, const QString& section, const QRegularExpression& row) {
    const qsizetype start = note.indexOf(QStringLiteral("\n## ") + section);
    const qsizetype end = note.indexOf(QStringLiteral("\n## "), start + 1);
    QStringList found;
    const QStringList lines = note.mid(start, end < 0 ? -1 : end - start).split(u'\n');
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch())
            found << match.captured(1);
    }
    found.sort();
    return found;
}

} // namespace

class TestAppStateContract : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void mock_membersAndTypes_matchAppState();
    void contractNote_tables_nameEveryMember();
};

void TestAppStateContract::mock_membersAndTypes_matchAppState() {
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(TW_MOCK_APPSTATE)));
    const std::unique_ptr<QObject> mock(component.create());
    QVERIFY2(mock, qPrintable(component.errorString()));
    const int offset = QObject::staticMetaObject.propertyCount();
    Members standIn =
        membersOf(*mock->metaObject(), offset, QObject::staticMetaObject.methodCount());
    for (const QString& control : mockControls) {
        standIn.properties.remove(control);
        standIn.operations.remove(control);
    }

    const Members real = appState();
    QCOMPARE(names(standIn.properties), names(real.properties));
    for (auto it = real.properties.cbegin(); it != real.properties.cend(); ++it) {
        QVERIFY2(standIn.properties.value(it.key()) == inQml(it.value()),
                 qPrintable(QStringLiteral("%1: %2 in the stand-in, %3 in AppState")
                                .arg(it.key(),
                                     QString::fromLatin1(standIn.properties.value(it.key()).name()),
                                     QString::fromLatin1(it.value().name()))));
    }
    QCOMPARE(standIn.operations, real.operations);
}

void TestAppStateContract::contractNote_tables_nameEveryMember() {
    QFile file(QStringLiteral(TW_CONTRACT_NOTE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString note = QString::fromUtf8(file.readAll());
    const Members real = appState();
    // "| `member` | type | ..." and "| `void member(args)` | called by |".
    QCOMPARE(noteTable(note, QStringLiteral("Properties"),
                       QRegularExpression(QStringLiteral("^\\| `(\\w+)` \\|"))),
             names(real.properties));
    QCOMPARE(noteTable(note, QStringLiteral("Operations"),
                       QRegularExpression(QStringLiteral("^\\| `\\w+ (\\w+)\\("))),
             names(real.operations));
}

QTEST_MAIN(TestAppStateContract)
#include "tst_appstatecontract.moc"
