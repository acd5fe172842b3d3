#include "ui/panelwindow.h"
#include "ui/singleinstance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <unistd.h>

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name)
        , old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char* name_;
    std::optional<QByteArray> old_;
};

} // namespace

class TestTrayParts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placement_iconPositions_panelBesideIconInsideScreen_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("expected");
        const QSize size(314, 500);
        QTest::newRow("top right, below and pulled in")
            << QRect(1250, 0, 24, 32) << QRect(0, 0, 1280, 800) << QRect(QPoint(966, 36), size);
        QTest::newRow("top middle, centred below")
            << QRect(600, 0, 24, 24) << QRect(0, 0, 1280, 800) << QRect(QPoint(454, 28), size);
        QTest::newRow("bottom left, above and pulled in")
            << QRect(4, 776, 24, 24) << QRect(0, 0, 1280, 800) << QRect(QPoint(0, 272), size);
        QTest::newRow("second screen, kept on it")
            << QRect(2540, 0, 24, 24) << QRect(1280, 0, 1280, 800) << QRect(QPoint(2246, 28), size);
        QTest::newRow("taller than the room below: stays inside")
            << QRect(600, 500, 24, 24) << QRect(0, 0, 1280, 800) << QRect(QPoint(454, 0), size);
    }
    void placement_iconPositions_panelBesideIconInsideScreen()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, screen);
        QFETCH(QRect, expected);
        const QRect r = tw::PanelWindow::placement(anchor, QSize(314, 500), screen);
        QCOMPARE(r, expected);
        QVERIFY(screen.contains(r));
    }

    void claim_secondInstance_asksFirstToOpen()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tw.socket"));
        tw::SingleInstance first(path);
        QVERIFY(first.claim());
        QSignalSpy opened(&first, &tw::SingleInstance::openRequested);
        tw::SingleInstance second(path);
        QVERIFY(!second.claim());
        QVERIFY(opened.wait(2000));
        QCOMPARE(opened.count(), 1);
    }

    void defaultSocketPath_runtimeFolders_socketInFolderPrivateToUser_data()
    {
        QTest::addColumn<QString>("session"); // below the scratch folder; empty: unset
        QTest::addColumn<QFile::Permissions>("sessionMode");
        QTest::addColumn<bool>("inSession");
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const QFile::Permissions all = owner | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup;
        QTest::newRow("session folder") << QStringLiteral("session") << owner << true;
        QTest::newRow("no session folder") << QString() << owner << false;
        QTest::newRow("session folder not made yet, made private")
            << QStringLiteral("gone") << owner << true;
        QTest::newRow("session folder open to all, not used")
            << QStringLiteral("open") << all << false;
    }
    void defaultSocketPath_runtimeFolders_socketInFolderPrivateToUser()
    {
        QFETCH(QString, session);
        QFETCH(QFile::Permissions, sessionMode);
        QFETCH(bool, inSession);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A shared temporary folder, as /tmp is.
        const QString shared = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(QFile::setPermissions(shared, QFile::Permissions(0x7777)));
        const QString sessionDir = session.isEmpty() ? QString() : scratch.filePath(session);
        if (session == QStringLiteral("session") || session == QStringLiteral("open")) {
            QVERIFY(QDir().mkpath(sessionDir));
            QVERIFY(QFile::setPermissions(sessionDir, sessionMode));
        }
        const ScopedEnv tmp("TMPDIR", shared.toLocal8Bit());
        const ScopedEnv runtime("XDG_RUNTIME_DIR",
                                sessionDir.isEmpty() ? std::nullopt
                                                     : std::optional(sessionDir.toLocal8Bit()));

        const QString path = tw::SingleInstance::defaultSocketPath();
        const QFileInfo folder(QFileInfo(path).absolutePath());
        QVERIFY2(folder.isDir(), qPrintable(path));
        QCOMPARE(folder.ownerId(), static_cast<uint>(geteuid()));
        QCOMPARE(folder.permissions() & QFile::Permissions(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(folder.canonicalFilePath() != QFileInfo(shared).canonicalFilePath());
        if (inSession) {
            QCOMPARE(path, sessionDir + QStringLiteral("/twinhollow.socket"));
        } else {
            // Other machines may share the folder: the name is this machine's.
            QVERIFY2(QFileInfo(path).fileName().contains(QSysInfo::machineHostName()),
                     qPrintable(path));
        }

        tw::SingleInstance first(path);
        QVERIFY(first.claim());
        tw::SingleInstance second(path);
        QVERIFY(!second.claim());
    }

    void claim_staleSocketLeftBehind_takesOver()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tw.socket"));
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly)); // nobody listens behind it
        }
        tw::SingleInstance instance(path);
        QVERIFY(instance.claim());
        tw::SingleInstance later(path);
        QVERIFY(!later.claim());
    }
};

QTEST_MAIN(TestTrayParts)
#include "tst_trayparts.moc"
