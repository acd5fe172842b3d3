#include "uiengine.h"

#include "menubariconprovider.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Twinhollow_TwPlugin)
Q_IMPORT_QML_PLUGIN(Twinhollow_PanelPlugin)

namespace tw {

void prepareUiEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("menubaricon"), new MenuBarIconProvider);
}

} // namespace tw
