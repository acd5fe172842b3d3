/*
 * Checks the tray pictures by their pixels: which screen is filled, where the arrow points, and
 * whether size and tint hold. The shape tests draw through big() and probe the result with
 * alphaAt(), so their expectations are written in design units, not pixels. The icon tests go
 * through TrayIcon::icon() instead, which hands out shared, tinted icons. A method ending in _data
 * fills the table whose rows Qt Test feeds one by one to the method of the same name without that
 * suffix.
 */
#include "ui/trayicon.h"

#include <QImage>
#include <QtTest>

using tw::TrayIcon::Appearance;
using tw::TrayIcon::Picture;

// Lets Qt's meta-type system carry a Picture through the addColumn and QFETCH tables below. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Picture)

namespace {

// Alpha at a point given in the 18 x 18 design space (before the 94 % shrink).
int alphaAt(const QImage& image, qreal x, qreal y) {
    // In a 180 pixel image the scale is 10: design point (4.5, 6.25) shrinks towards the centre to
    // (4.77, 6.415) and reads pixel (47, 64). The 0.94 must follow the renderer's shrink, or
    // probes drift off the thin strokes.
    const qreal scale = image.width() / 18.0;
    const qreal sx = (9 + (x - 9) * 0.94) * scale;
    const qreal sy = (9 + (y - 9) * 0.94) * scale;
    return qAlpha(image.pixel(int(sx), int(sy)));
}

QImage big(Picture p) {
    // Ten pixels to a design unit keep the blurred edges narrow next to the shapes. The colour is
    // irrelevant here, as these tests read alpha alone.
    return tw::TrayIcon::render(p, QSize(180, 180), Qt::black);
}

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void description_eachMode_accessibleText_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("separate") << QStringLiteral("separate")
                                  << QStringLiteral("Twinhollow: separate");
        QTest::newRow("thisMac") << QStringLiteral("thisMac")
                                 << QStringLiteral("Twinhollow: this Mac");
        QTest::newRow("peer") << QStringLiteral("peer") << QStringLiteral("Twinhollow: other Mac");
    }
    void description_eachMode_accessibleText() {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        const auto picture = tw::TrayIcon::pictureForMode(mode);
        // QVERIFY leaves the method on failure, so the dereference below cannot meet an empty
        // optional.
        QVERIFY(picture.has_value());
        QCOMPARE(tw::TrayIcon::description(*picture), text);
    }

    void pictureForMode_unknownName_none() {
        QVERIFY(!tw::TrayIcon::pictureForMode(u"remote").has_value());
        QVERIFY(!tw::TrayIcon::pictureForMode(u"").has_value());
    }

    void icon_askedTwice_sameObjectAndMask() {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            for (Picture p : {Picture::separate, Picture::thisMac, Picture::peer}) {
                const QIcon& first = tw::TrayIcon::icon(p, a);
                const QIcon& second = tw::TrayIcon::icon(p, a);
                // Comparing addresses works because icon() returns a reference to a kept object; a
                // fresh icon per call would fail here.
                QCOMPARE(&first, &second);
                QCOMPARE(first.cacheKey(), second.cacheKey());
                QVERIFY(first.isMask());
            }
        }
        // Guards against a cache that answers every picture with the same entry.
        QVERIFY(tw::TrayIcon::icon(Picture::peer, Appearance::light).cacheKey() !=
                tw::TrayIcon::icon(Picture::thisMac, Appearance::light).cacheKey());
    }

    void separate_outlinesAndFeet_noFillNoArrow() {
        const QImage image = big(Picture::separate);
        QCOMPARE(alphaAt(image, 4.5, 6.25), 0);   // inside the left screen
        QCOMPARE(alphaAt(image, 13.5, 6.25), 0);  // inside the right screen
        QVERIFY(alphaAt(image, 1.0, 6.25) > 200); // left screen's outline
        QVERIFY(alphaAt(image, 17.0, 6.25) > 200);
        QVERIFY(alphaAt(image, 4.5, 11.5) > 200); // feet
        QVERIFY(alphaAt(image, 13.5, 11.5) > 200);
        QCOMPARE(alphaAt(image, 9.0, 15.0), 0); // no shaft
    }

    void thisMacAndPeer_filledScreenAndArrowHead_data() {
        QTest::addColumn<Picture>("picture");
        QTest::addColumn<qreal>("filledX");
        QTest::addColumn<qreal>("emptyX");
        QTest::addColumn<qreal>("headBarbX");
        QTest::addColumn<qreal>("tailSideX");
        // The two rows are reflections about the centre line x = 9, so 4.5 pairs with 13.5 and 7
        // with 11.
        QTest::newRow("thisMac") << Picture::thisMac << 4.5 << 13.5 << 7.0 << 11.0;
        QTest::newRow("peer") << Picture::peer << 13.5 << 4.5 << 11.0 << 7.0;
    }
    void thisMacAndPeer_filledScreenAndArrowHead() {
        QFETCH(Picture, picture);
        QFETCH(qreal, filledX);
        QFETCH(qreal, emptyX);
        QFETCH(qreal, headBarbX);
        QFETCH(qreal, tailSideX);
        const QImage image = big(picture);
        QVERIFY(alphaAt(image, filledX, 6.25) > 200);
        QCOMPARE(alphaAt(image, emptyX, 6.25), 0);
        QVERIFY(alphaAt(image, 9.0, 15.0) > 200);       // shaft
        // The bar is lower than 200 because the probe sits at a stroke's end, where smoothing may
        // leave partial coverage.
        QVERIFY(alphaAt(image, headBarbX, 13.2) > 100); // barb end near the head
        QCOMPARE(alphaAt(image, tailSideX, 13.2), 0);   // nothing at the tail's side
    }

    void peer_isMirrorOfThisMac() {
        const QImage peer = big(Picture::peer);
        // Flipped left to right only. Smoothed edges may differ a little, hence the tolerance of
        // 64 per pixel and of fewer than 180 differing pixels among 32400.
        const QImage mirrored = big(Picture::thisMac).mirrored(true, false);
        int differing = 0;
        for (int y = 0; y < peer.height(); ++y)
            for (int x = 0; x < peer.width(); ++x)
                if (std::abs(qAlpha(peer.pixel(x, y)) - qAlpha(mirrored.pixel(x, y))) > 64)
                    ++differing;
        QVERIFY2(differing < peer.width(), qPrintable(QString::number(differing)));
    }

    void icon_anySize_drawnAtThatSizeInTint() {
        const QIcon& icon = tw::TrayIcon::icon(Picture::peer, Appearance::dark);
        for (int side : {16, 22, 48}) {
            const QImage image = icon.pixmap(QSize(side, side)).toImage();
            QCOMPARE(image.size(), QSize(side, side));
            const QColor tint = tw::TrayIcon::tint(Appearance::dark);
            int opaque = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Only fully opaque pixels are compared, since rounding in partly transparent
                    // ones can shift the colour.
                    if (c.alpha() == 255) {
                        ++opaque;
                        QCOMPARE(c.rgb(), tint.rgb());
                    }
                }
            }
            // Keeps the colour check from passing on a blank image, where no pixel would have been
            // compared.
            QVERIFY(opaque > side);
        }
        // A non-square request draws the square picture centred in it.
        const QImage wide = icon.pixmap(QSize(40, 20)).toImage();
        QCOMPARE(wide.size(), QSize(40, 20));
        // The centred 20 pixel square covers x from 10 to 29, so x = 2 lies in the empty left
        // margin.
        QCOMPARE(qAlpha(wide.pixel(2, 10)), 0);
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
