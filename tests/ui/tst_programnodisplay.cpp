// The real program started where there is no display to open: one line that says what it
// needs, and a plain failure status for the service manager instead of Qt's abort.

#include <QProcess>
#include <QTest>

class TestProgramNoDisplay : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void start_noDisplay_oneLineAndFailureStatus_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY") << QString();
        // A display number nobody serves: the user manager kept a session's that has ended.
        QTest::newRow("DISPLAY without a server") << QStringLiteral(":4711");
    }

    void start_noDisplay_oneLineAndFailureStatus() {
        QFETCH(QString, display);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TW_PROGRAM), {QStringLiteral("--no-tray")});
        QVERIFY(program.waitForStarted(5000));
        if (!program.waitForFinished(15000)) {
            program.kill();
            program.waitForFinished(2000);
            QFAIL("the program went on running without a display");
        }
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QStringList lines = err.trimmed().split(u'\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().startsWith(QStringLiteral("twinhollow: needs an X11 or Wayland session")),
            qPrintable(err));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestProgramNoDisplay)
#include "tst_programnodisplay.moc"
