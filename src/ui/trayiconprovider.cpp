/*
 * Serves tray pictures to QML from ids such as `peer/ff0000`: the part before the slash is the
 * mode, the rest a colour without its `#`. An unknown mode falls back to separate, a missing or
 * unreadable colour to black.
 */
#include "trayiconprovider.h"

#include "trayicon.h"

#include <QColor>

namespace tw {

TrayIconProvider::TrayIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage TrayIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const qsizetype slash = id.indexOf(u'/');
    const QStringView modeName = QStringView(id).left(slash < 0 ? id.size() : slash);
    const QColor color = slash < 0 ? QColor(Qt::black) : QColor(u'#' + id.mid(slash + 1));
    const auto picture = TrayIcon::pictureForMode(modeName).value_or(TrayIcon::Picture::separate);
    const QSize out =
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(18, 18);
    if (size)
        *size = out;
    return TrayIcon::render(picture, out, color.isValid() ? color : QColor(Qt::black));
}

} // namespace tw
