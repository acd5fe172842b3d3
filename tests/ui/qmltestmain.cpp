// Runs the QML test cases of the panel and the design kit with the program's own modules.
#include "ui/uiengine.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class UiTestSetup : public QObject {
    Q_OBJECT
  public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        tw::prepareUiEngine(*engine);
        // Where the screenshot suite writes its pictures; empty for the other suites.
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  qEnvironmentVariable("TW_SCREENSHOT_DIR"));
        // The screenshot suite's second run is at twice the scale, on a short screen.
        const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotScale"),
                                                  scale > 0 ? scale : 1.0);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(twinhollow_ui, UiTestSetup)

#include "qmltestmain.moc"
