#include "uiengine.h"

#include "menubariconprovider.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Twinhollow_TwPlugin)
#ifdef TW_HAVE_PANEL_MODULE
Q_IMPORT_QML_PLUGIN(Twinhollow_PanelPlugin)
#endif

namespace tw {

void prepareUiEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("menubaricon"), new MenuBarIconProvider);
}

} // namespace tw
