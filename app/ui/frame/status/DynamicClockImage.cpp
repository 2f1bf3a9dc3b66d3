/*
 * Paints a clock face into a new transparent square image. The hand ends, the centre and the side
 * come from clockFace; the style then decides what joins the hands: an outline, an outline with a
 * diagonal stroke, or a disc they are cut from. One painter carries its flipped coordinates
 * through these steps until the filled case resets them.
 */
#include "app/ui/frame/status/DynamicClockImage.h"

#include <QPainter>
#include <QPainterPath>

namespace kestovar::ui {

QImage DynamicClockImage::image(const std::optional<Date>& date, ClockStyle style, int width, int height,
                                const Calendar& calendar) {
    const ClockFace face = clockFace(date, calendar, width, height);
    const int side = static_cast<int>(face.side);
    const double s = face.side;
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // The geometry has y upwards; the image has it downwards.
    painter.translate(0, s);
    // A point's y becomes s - y: with a side of 16, y = 0 lands on the bottom edge and y = 16 on
    // the top.
    painter.scale(1, -1);

    const QRectF dial(1, 1, s - 2, s - 2);
    if (style != ClockStyle::filled) {
        painter.setPen(QPen(Qt::black, 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(dial);
    }

    QPainterPath hands;
    hands.moveTo(face.hourHandEnd.x, face.hourHandEnd.y);
    hands.lineTo(face.centre.x, face.centre.y);
    hands.lineTo(face.minuteHandEnd.x, face.minuteHandEnd.y);
    QPen handPen(Qt::black, 0.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(handPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(hands);

    if (style == ClockStyle::crossed) {
        painter.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, 0), QPointF(s, s));
    }
    if (style == ClockStyle::filled) {
        // The disc drawn over the hands with XOR: the disc comes out filled, the hands transparent.
        QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
        disc.fill(Qt::transparent);
        {
            // The inner block ends this painter before the disc is read as an image.
            QPainter discPainter(&disc);
            discPainter.setRenderHint(QPainter::Antialiasing);
            discPainter.setPen(Qt::NoPen);
            discPainter.setBrush(Qt::black);
            discPainter.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        }
        // The disc is already in image coordinates, so the flip must go. XOR clears pixels where
        // both are opaque, which cuts the hands out.
        painter.resetTransform();
        painter.setCompositionMode(QPainter::CompositionMode_Xor);
        painter.drawImage(0, 0, disc);
    }
    return out;
}

}  // namespace kestovar::ui
