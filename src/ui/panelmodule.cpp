// The panel module's entry point: the panel window on a QML engine of its own.
#include "panelmodule.h"

#include "panelwindow.h"
#include "uiengine.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include <type_traits>

extern "C" Q_DECL_EXPORT tw::Panel*
twinhollow_panel_create(const tw::PanelModuleServices& services) {
    // The panel is rectangles, texts and pictures: Qt Quick's software renderer draws it as the
    // README's pictures show it, without a GL driver, which (Mesa's llvmpipe where there is no
    // GPU) would stay resident at over 100 MB after one opening. QT_QUICK_BACKEND still chooses.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    auto* engine = new QQmlEngine;
    tw::prepareUiEngine(*engine);
    auto* panel = new tw::PanelWindow(*engine, *services.appState, *services.scheme);
    // A child of the panel: it goes after the panel's own teardown, which still uses it.
    engine->setParent(panel);
    QObject::connect(panel, &tw::PanelWindow::openChanged, panel, services.openChanged);
    QObject::connect(panel, &tw::PanelWindow::quitRequested, panel, services.quitRequested);
    return panel;
}

static_assert(std::is_same_v<decltype(&twinhollow_panel_create), tw::PanelModuleCreate>,
              "the entry point the program looks up");
