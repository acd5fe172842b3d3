#include "uifont.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace tw {

namespace {

bool hasKitWeights(const QString& family) {
    bool medium = false;
    bool semibold = false;
    const QStringList styles = QFontDatabase::styles(family);
    for (const QString& style : styles) {
        const int weight = QFontDatabase::weight(family, style);
        medium = medium || weight == QFont::Medium;
        semibold = semibold || weight == QFont::DemiBold;
    }
    return medium && semibold;
}

} // namespace

QString uiFontFamily() {
    // The platform theme's general font may be an alias ("Sans Serif"); what it resolves to
    // is the face that would be drawn.
    const QString desktop =
        QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    if (hasKitWeights(desktop))
        return desktop;
    const QString fallback = QStringLiteral("Inter");
    if (hasKitWeights(fallback))
        return fallback;
    return desktop;
}

void applyUiFont() {
    QFont font = QGuiApplication::font();
    const QString family = uiFontFamily();
    if (QFontInfo(font).family() != family) {
        font.setFamily(family);
        QGuiApplication::setFont(font);
    }
}

} // namespace tw
