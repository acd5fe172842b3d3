// Runs the QML test cases of the panel and the design kit with the program's own modules.
#include "ui/translation.h"
#include "ui/uiengine.h"

#include <QCoreApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

// The program's translation for a language, installed as the program installs it; panels
// built afterwards show that language.
class Language : public QObject {
    Q_OBJECT
  public:
    // "system": the locale's languages, as the program chooses at start.
    Q_INVOKABLE bool use(const QString& name) {
        if (translator_)
            QCoreApplication::removeTranslator(translator_.get());
        translator_ = tw::Translation::load(name == u"system" ? QLocale::system() : QLocale(name));
        return translator_ && QCoreApplication::installTranslator(translator_.get());
    }

  private:
    std::unique_ptr<QTranslator> translator_;
};

class UiTestSetup : public QObject {
    Q_OBJECT
  public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        tw::prepareUiEngine(*engine);
        language_.use(QStringLiteral("system"));
        engine->rootContext()->setContextProperty(QStringLiteral("language"), &language_);
        // Where the screenshot suite writes its pictures; empty for the other suites.
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  qEnvironmentVariable("TW_SCREENSHOT_DIR"));
        // The screenshot suite's second run is at twice the scale, on a short screen.
        const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotScale"),
                                                  scale > 0 ? scale : 1.0);
    }

  private:
    Language language_;
};

QUICK_TEST_MAIN_WITH_SETUP(twinhollow_ui, UiTestSetup)

#include "qmltestmain.moc"
