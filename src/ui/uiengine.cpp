#include "uiengine.h"

#include "trayiconprovider.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Twinhollow_TwPlugin)
Q_IMPORT_QML_PLUGIN(Twinhollow_PanelPlugin)

namespace tw {

void prepareUiEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("trayicon"), new TrayIconProvider);
    // The kit takes its family from the application font.
    applyUiFont();
}

} // namespace tw
