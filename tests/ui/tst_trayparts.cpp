/*
 * Tests the parts around the tray icon: where the panel opens, which font faces the interface
 * gets, and how a second start finds the first. Placement is a pure calculation checked against a
 * table of rectangles. The instance tests use real sockets in temporary folders, with two
 * SingleInstance objects in one process standing for two starts. ScopedEnv redirects the folder
 * variables for the socket path test and restores them when it ends.
 */
#include "ui/panelwindow.h"
#include "ui/singleinstance.h"
#include "ui/uiengine.h"

#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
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
    // The old value is saved before set() overwrites it. The name pointer is kept, not copied, so
    // it must outlive the object, as a string literal does.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          old_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char* name_;
    // Empty optional means the variable was unset, which is restored as unset and not as an empty
    // string.
    std::optional<QByteArray> old_;
};

} // namespace

class TestTrayParts : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void placement_iconPositions_panelBesideIconInsideScreen_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("expected");
        const QSize size(314, 500);
        // Centring would put the left edge at 1261 - 157 = 1104 and the right one past 1280, so x
        // is pulled back to 1280 - 314 = 966. The top is the icon's 32 plus a gap of 4.
        QTest::newRow("top right, below and pulled in")
            << QRect(1250, 0, 24, 32) << QRect(0, 0, 1280, 800) << QRect(QPoint(966, 36), size);
        // QRect::center() rounds down: 600 to 623 gives 611, and 611 - 157 = 454.
        QTest::newRow("top middle, centred below")
            << QRect(600, 0, 24, 24) << QRect(0, 0, 1280, 800) << QRect(QPoint(454, 28), size);
        QTest::newRow("bottom left, above and pulled in")
            << QRect(4, 776, 24, 24) << QRect(0, 0, 1280, 800) << QRect(QPoint(0, 272), size);
        QTest::newRow("second screen, kept on it")
            << QRect(2540, 0, 24, 24) << QRect(1280, 0, 1280, 800) << QRect(QPoint(2246, 28), size);
        // Neither side has room for 500: below are 800 - 528 = 272, above are 500 - 4 = 496. The
        // larger side wins and the height is cut to it.
        QTest::newRow("icon low, above it: stays inside and clear of the icon")
            << QRect(600, 500, 24, 24) << QRect(0, 0, 1280, 800) << QRect(454, 0, 314, 496);
        // 1366 x 768 at twice the scale, the tray in a 32 high bar kept out of the free area.
        QTest::newRow("short screen, icon above: cut to the room below")
            << QRect(640, 4, 24, 24) << QRect(0, 32, 683, 352) << QRect(369, 32, 314, 352);
        QTest::newRow("short screen, icon below: cut to the room above")
            << QRect(640, 356, 24, 24) << QRect(0, 0, 683, 352) << QRect(369, 0, 314, 352);
        // The icon ends at 24, so the panel starts at 28 and keeps 384 - 28 = 356 of its height.
        QTest::newRow("icon on the free area's edge: gap kept")
            << QRect(640, 0, 24, 24) << QRect(0, 0, 683, 384) << QRect(369, 28, 314, 356);
    }
    void placement_iconPositions_panelBesideIconInsideScreen() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, screen);
        QFETCH(QRect, expected);
        const QRect r = tw::PanelWindow::placement(anchor, QSize(314, 500), screen);
        QCOMPARE(r, expected);
        QVERIFY(screen.contains(r));
        // The icon's rectangle is grown by the gap above and below, so this also fails for a panel
        // that clears the icon but stands too close.
        QVERIFY(!r.intersects(anchor.adjusted(0, -tw::PanelWindow::gap, 0, tw::PanelWindow::gap)));
    }

    // The kit's medium and semibold must be faces of their own, not regular and bold.
    void uiFontFamily_kitWeights_drawnWithTheirOwnFaces_data() {
        QTest::addColumn<int>("weight");
        QTest::newRow("medium") << int(QFont::Medium);
        QTest::newRow("semibold") << int(QFont::DemiBold);
        QTest::newRow("bold") << int(QFont::Bold);
    }
    void uiFontFamily_kitWeights_drawnWithTheirOwnFaces() {
        QFETCH(int, weight);
        const QString family = tw::uiFontFamily();
        QFont font(family);
        font.setWeight(QFont::Weight(weight));
        // QFontInfo describes the font actually matched, not the one asked for, so a fallback
        // family or a substituted weight shows up here.
        const QFontInfo info(font);
        QCOMPARE(info.family(), family);
        QCOMPARE(info.weight(), weight);
    }

    void claim_secondInstance_asksFirstToOpen() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tw.socket"));
        tw::SingleInstance first(path);
        QVERIFY(first.claim());
        QSignalSpy opened(&first, &tw::SingleInstance::openRequested);
        tw::SingleInstance second(path);
        QVERIFY(!second.claim());
        // The request has to arrive while wait() runs the event loop, after the second claim has
        // already returned false. The spy therefore exists before the second instance.
        QVERIFY(opened.wait(2000));
        QCOMPARE(opened.count(), 1);
    }

    void defaultSocketPath_runtimeFolders_socketInFolderPrivateToUser_data() {
        QTest::addColumn<QString>("session"); // below the scratch folder; empty: unset
        QTest::addColumn<QFile::Permissions>("sessionMode");
        QTest::addColumn<bool>("inSession");
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const QFile::Permissions all = owner | QFile::ReadOther | QFile::WriteOther |
                                       QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup |
                                       QFile::ExeGroup;
        QTest::newRow("session folder") << QStringLiteral("session") << owner << true;
        QTest::newRow("no session folder") << QString() << owner << false;
        // The test leaves this folder absent on purpose: defaultSocketPath() has to create it,
        // with access for the owner alone.
        QTest::newRow("session folder not made yet, made private")
            << QStringLiteral("gone") << owner << true;
        QTest::newRow("session folder open to all, not used")
            << QStringLiteral("open") << all << false;
    }
    void defaultSocketPath_runtimeFolders_socketInFolderPrivateToUser() {
        QFETCH(QString, session);
        QFETCH(QFile::Permissions, sessionMode);
        QFETCH(bool, inSession);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A shared temporary folder, as /tmp is.
        const QString shared = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(shared));
        // Qt's permission flags use one hex digit each for owner, current user, group and other,
        // so this opens the folder to everybody.
        QVERIFY(QFile::setPermissions(shared, QFile::Permissions(0x7777)));
        const QString sessionDir = session.isEmpty() ? QString() : scratch.filePath(session);
        if (session == QStringLiteral("session") || session == QStringLiteral("open")) {
            QVERIFY(QDir().mkpath(sessionDir));
            QVERIFY(QFile::setPermissions(sessionDir, sessionMode));
        }
        // Both variables must be in place before defaultSocketPath() is called. They are declared
        // after the scratch folder, so they are restored before it is deleted.
        const ScopedEnv tmp("TMPDIR", shared.toLocal8Bit());
        const ScopedEnv runtime("XDG_RUNTIME_DIR", sessionDir.isEmpty()
                                                       ? std::nullopt
                                                       : std::optional(sessionDir.toLocal8Bit()));

        const QString path = tw::SingleInstance::defaultSocketPath();
        const QFileInfo folder(QFileInfo(path).absolutePath());
        // The folder must exist as soon as the path is returned; the caller does not create it.
        QVERIFY2(folder.isDir(), qPrintable(path));
        QCOMPARE(folder.ownerId(), static_cast<uint>(geteuid()));
        // The mask drops the current user's digit, which depends on who asks, and keeps owner,
        // group and other. Equality then demands full access for the owner and none for the rest.
        QCOMPARE(folder.permissions() & QFile::Permissions(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Without a usable session folder the socket needs a folder of its own, not the shared one
        // itself. Canonical paths keep a symbolic link from hiding a match.
        QVERIFY(folder.canonicalFilePath() != QFileInfo(shared).canonicalFilePath());
        if (inSession) {
            QCOMPARE(path, sessionDir + QStringLiteral("/twinhollow.socket"));
        } else {
            // Other machines may share the folder: the name is this machine's.
            QVERIFY2(QFileInfo(path).fileName().contains(QSysInfo::machineHostName()),
                     qPrintable(path));
        }

        // Beyond the name, the path has to work: the first claim succeeds on it and the second is
        // refused.
        tw::SingleInstance first(path);
        QVERIFY(first.claim());
        tw::SingleInstance second(path);
        QVERIFY(!second.claim());
    }

    void claim_staleSocketLeftBehind_takesOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tw.socket"));
        {
            // A plain file stands in for the leftover socket. The inner scope closes it before the
            // claim, leaving just the name on disk.
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly)); // nobody listens behind it
        }
        tw::SingleInstance instance(path);
        QVERIFY(instance.claim());
        // Shows that the takeover left a live listener behind, not merely a true result.
        tw::SingleInstance later(path);
        QVERIFY(!later.claim());
    }
};

// The full application object is needed here: the font checks use the GUI's font database, and the
// socket tests need an event loop.
QTEST_MAIN(TestTrayParts)
#include "tst_trayparts.moc"
