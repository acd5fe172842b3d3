#include "ui/panelwindow.h"
#include "ui/singleinstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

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
