#include "trayicon.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace tw {

namespace TrayIcon {

// The match is exact and case-sensitive; an unknown name gives nullopt, which leaves the fallback
// to the caller.
std::optional<Picture> pictureForMode(QStringView mode) {
    if (mode == u"separate")
        return Picture::separate;
    if (mode == u"thisMac")
        return Picture::thisMac;
    if (mode == u"peer")
        return Picture::peer;
    return std::nullopt;
}

QString description(Picture picture) {
    switch (picture) {
    case Picture::separate:
        return QCoreApplication::translate("tw::TrayIcon", "Twinhollow: separate");
    case Picture::thisMac:
        return QCoreApplication::translate("tw::TrayIcon", "Twinhollow: this Mac");
    case Picture::peer:
        return QCoreApplication::translate("tw::TrayIcon", "Twinhollow: other Mac");
    }
    return {};
}

QColor tint(Appearance appearance) {
    switch (appearance) {
    case Appearance::light:
        return QColor(28, 28, 33);
    case Appearance::dark:
        return QColor(242, 242, 245);
    }
    return {};
}

void paint(QPainter& painter, const QRectF& target, Picture picture, const QColor& color) {
    const qreal side = std::min(target.width(), target.height());
    // Leaves before save(), so the painter's state stack stays balanced.
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Centres the square: a 36 x 18 target at the origin has side 18 and centre (18, 9), so
    // drawing starts at (9, 0).
    painter.translate(target.center().x() - side / 2, target.center().y() - side / 2);
    painter.scale(side / 18.0, side / 18.0);
    // Shrunk to 94 % about the centre, so the strokes keep clear of the edge.
    painter.translate(9, 9);
    // A coordinate x becomes 9 + 0.94 * (x - 9): the left screen's edge moves from 1.0 to 1.48.
    painter.scale(0.94, 0.94);
    painter.translate(-9, -9);

    QPainterPath left;
    left.addRoundedRect(QRectF(1.0, 3.5, 7.0, 5.5), 1.3, 1.3);
    QPainterPath right;
    right.addRoundedRect(QRectF(10.0, 3.5, 7.0, 5.5), 1.3, 1.3);

    // Filled before the outlines are stroked, so the stroke lies over the rim of the fill.
    switch (picture) {
    case Picture::separate:
        break;
    case Picture::thisMac:
        painter.fillPath(left, color);
        break;
    case Picture::peer:
        painter.fillPath(right, color);
        break;
    }

    QPainterPath lines;
    lines.moveTo(3.5, 11.5);
    lines.lineTo(5.5, 11.5);
    lines.moveTo(12.5, 11.5);
    lines.lineTo(14.5, 11.5);
    // The barbs sit two units behind the head, on the tail's side: arrow(13, 5, 7) points left.
    // The tip is one unbroken line, so the pen's round join applies there.
    auto arrow = [&lines](qreal tail, qreal head, qreal barb) {
        lines.moveTo(tail, 15.0);
        lines.lineTo(head, 15.0);
        lines.moveTo(barb, 13.2);
        lines.lineTo(head, 15.0);
        lines.lineTo(barb, 16.8);
    };
    switch (picture) {
    case Picture::separate:
        break;
    case Picture::thisMac:
        arrow(13, 5, 7);
        break;
    case Picture::peer:
        arrow(5, 13, 11);
        break;
    }

    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // drawPath also fills, so a brush set by the caller would flood both screens.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(left);
    painter.drawPath(right);
    painter.drawPath(lines);
    painter.restore();
}

QImage render(Picture picture, QSize size, const QColor& color, qreal devicePixelRatio) {
    // 24 x 24 at a ratio of 1.5 gives 36 x 36 pixels.
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    // At least one pixel each way, as a QPainter cannot begin on a null image.
    QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter begins: it then works in device-independent units, which is why the
    // target below is `size` and not `pixels`.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), picture, color);
    painter.end();
    return image;
}

namespace {

struct Cache {
    // Indexed [appearance][picture], filled in the order separate, thisMac, peer.
    std::array<std::array<QIcon, 3>, 2> icons;

    Cache() {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            for (Picture p : {Picture::separate, Picture::thisMac, Picture::peer}) {
                // The QIcon owns the engine, and copies of the icon share it.
                QIcon icon(new TrayIconEngine(p, tint(a)));
                icon.setIsMask(true);
                // The enum values serve as indexes: an enumerator added without enlarging the
                // arrays makes at() throw.
                icons.at(static_cast<std::size_t>(a)).at(static_cast<std::size_t>(p)) = icon;
            }
        }
    }
};

} // namespace

const QIcon& icon(Picture picture, Appearance appearance) {
    static const Cache cache; // one-time, thread-safe initialisation
    return cache.icons.at(static_cast<std::size_t>(appearance))
        .at(static_cast<std::size_t>(picture));
}

} // namespace TrayIcon

TrayIconEngine::TrayIconEngine(TrayIcon::Picture picture, QColor color)
    : picture_(picture), color_(color) {}

// Mode and state are ignored, so a disabled or selected icon looks the same.
void TrayIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    TrayIcon::paint(*painter, QRectF(rect), picture_, color_);
}

QPixmap TrayIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap TrayIconEngine::scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) {
    return QPixmap::fromImage(TrayIcon::render(picture_, size, color_, scale));
}

// Vector drawing suits any size, so the request is granted unchanged.
QSize TrayIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    return size;
}

QIconEngine* TrayIconEngine::clone() const {
    return new TrayIconEngine(picture_, color_);
}

QString TrayIconEngine::key() const {
    return QStringLiteral("twinhollow.tray");
}

QString TrayIconEngine::iconName() {
    return TrayIcon::description(picture_);
}

} // namespace tw
