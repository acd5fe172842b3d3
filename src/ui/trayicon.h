#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <QStringView>

#include <optional>

class QPainter;
class QRectF;

namespace tw {

// The tray picture: two small screens, this computer left and the other one right.
namespace TrayIcon {

// One picture per control mode, in the mode order separate, thisMac, peer.
enum class Picture { separate, thisMac, peer };
// Which kind of panel the tray sits on; the mask is tinted to suit it.
enum class Appearance { light, dark };

// The picture for a control mode's case name ("separate", "thisMac", "peer").
std::optional<Picture> pictureForMode(QStringView mode);
// The accessibility text, also used as the tray tooltip.
QString description(Picture picture);
// The colour the mask is tinted with on a tray of the given appearance.
QColor tint(Appearance appearance);

// Draws the picture into `target` (the 18 x 18 design scaled to the largest centred square).
void paint(QPainter& painter, const QRectF& target, Picture picture, const QColor& color);
// A transparent image of `size` device-independent pixels at `devicePixelRatio`.
QImage render(Picture picture, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);

// The cached icon: built on first use, never rebuilt; the same object on every call.
const QIcon& icon(Picture picture, Appearance appearance);

} // namespace TrayIcon

// Draws one picture at whatever size is asked, tinted with a fixed colour.
class TrayIconEngine final : public QIconEngine {
  public:
    TrayIconEngine(TrayIcon::Picture picture, QColor color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;
    QString iconName() override;

    TrayIcon::Picture picture() const { return picture_; }

  private:
    TrayIcon::Picture picture_;
    QColor color_;
};

} // namespace tw
