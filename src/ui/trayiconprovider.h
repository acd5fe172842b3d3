#pragma once

#include <QQuickImageProvider>

namespace tw {

// "image://trayicon/<mode>/<colour>": the tray picture of a control mode, tinted with the
// colour (hexadecimal without "#", such as "1c1c21" or "ff1c1c21"), at the requested size.
class TrayIconProvider final : public QQuickImageProvider {
  public:
    TrayIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace tw
