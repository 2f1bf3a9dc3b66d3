/*
 * Picks a toolbar icon from the desktop theme or paints one itself. paneIcon returns the first
 * themed name found and otherwise turns to paintedPaneIcon, which runs drawPaneGlyph once for each
 * size and pixel ratio. The glyphs are drawn in fractions of the side s, so one set of shapes
 * serves every size, and the painter's brush gives them their colour.
 */
#include "app/ui/preferences/window/PaneIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QtMath>

namespace kestovar::ui {
namespace {

// With radius 10 a tooth is 3.6 wide and reaches from 6 to 10 from the centre, so it overlaps the
// body of radius 7.2 and leaves no gap; the hole has radius 3.
void drawPaneGear(QPainter& painter, QPointF centre, qreal radius) {
    QPainterPath teeth;
    const int count = 8;
    for (int i = 0; i < count; ++i) {
        const qreal angle = 2 * M_PI * i / count;
        QPainterPath tooth;
        tooth.addRect(QRectF(-radius * 0.18, -radius * 1.0, radius * 0.36, radius * 0.4));
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        // Calls on a QTransform take effect last to first: the tooth turns about the origin, where
        // it was built, and only then moves to the centre.
        turn.rotateRadians(angle);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(centre, radius * 0.72, radius * 0.72);
    QPainterPath hole;
    hole.addEllipse(centre, radius * 0.3, radius * 0.3);
    painter.drawPath(teeth.united(body).subtracted(hole));
}

void drawPaneGlyph(QPainter& painter, PaneGlyph glyph, qreal s) {
    switch (glyph) {
        case PaneGlyph::gear: drawPaneGear(painter, {s / 2, s / 2}, s * 0.45); break;
        case PaneGlyph::gears:
            drawPaneGear(painter, {s * 0.38, s * 0.4}, s * 0.32);
            drawPaneGear(painter, {s * 0.72, s * 0.72}, s * 0.22);
            break;
        case PaneGlyph::profiles:
            // Back to front, the lowest layer first: tops at 0.6, 0.4 and 0.2 of s, so the opaque
            // one ends up over the two faint ones.
            for (int i = 2; i >= 0; --i) {
                const qreal y = s * (0.2 + 0.2 * i);
                QPainterPath layer;
                layer.moveTo(s * 0.5, y);
                layer.lineTo(s * 0.95, y + s * 0.15);
                layer.lineTo(s * 0.5, y + s * 0.3);
                layer.lineTo(s * 0.05, y + s * 0.15);
                layer.closeSubpath();
                painter.setOpacity(i == 0 ? 1.0 : 0.55);
                painter.drawPath(layer);
            }
            painter.setOpacity(1.0);
            break;
        case PaneGlyph::calendar: {
            QPainterPath sheet;
            sheet.addRoundedRect(QRectF(s * 0.08, s * 0.14, s * 0.84, s * 0.78), s * 0.08, s * 0.08);
            QPainterPath cells;
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 4; ++column)
                    cells.addRect(QRectF(s * (0.16 + column * 0.19), s * (0.38 + row * 0.17), s * 0.12, s * 0.1));
            painter.drawPath(sheet.subtracted(cells));
            break;
        }
        case PaneGlyph::hand: {
            QPainterPath hand;
            // Palm, fingers and thumb overlap; the default odd-even rule would leave holes where
            // they do.
            hand.setFillRule(Qt::WindingFill);
            hand.addRoundedRect(QRectF(s * 0.28, s * 0.42, s * 0.52, s * 0.5), s * 0.16, s * 0.16);
            const qreal tops[] = {0.16, 0.08, 0.1, 0.2};
            for (int i = 0; i < 4; ++i)
                hand.addRoundedRect(QRectF(s * (0.28 + i * 0.135), s * tops[i], s * 0.11, s * (0.6 - tops[i])),
                                    s * 0.055, s * 0.055);
            QPainterPath thumb;
            thumb.addRoundedRect(QRectF(-s * 0.055, -s * 0.3, s * 0.11, s * 0.34), s * 0.055, s * 0.055);
            QTransform lean;
            lean.translate(s * 0.32, s * 0.66);
            lean.rotate(-40);
            hand.addPath(lean.map(thumb));
            painter.drawPath(hand.simplified());
            break;
        }
    }
}

}  // namespace

QIcon paintedPaneIcon(PaneGlyph glyph) {
    QIcon icon;
    // The colour is fixed into the pixmaps, so after a palette change the icon has to be made
    // anew, as PreferencesWindow::changeEvent does.
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    for (int size : {16, 24, 32, 48, 64}) {
        for (qreal ratio : {1.0, 2.0}) {
            QPixmap pixmap(QSize(size, size) * ratio);
            // At size 16 and ratio 2 the pixmap has 32 by 32 pixels, yet the glyph is still drawn
            // in a 16 by 16 space.
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            drawPaneGlyph(painter, glyph, size);
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

QIcon paneIcon(const QStringList& themeNames, PaneGlyph fallback) {
    for (const QString& name : themeNames)
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    return paintedPaneIcon(fallback);
}

}  // namespace kestovar::ui
