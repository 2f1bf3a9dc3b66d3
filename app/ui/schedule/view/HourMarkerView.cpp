/*
 * Draws one horizontal marker line with an optional dot and a time label. apply() copies the
 * layout's attributes into the fields, and setLineGaps() adds the stretches to leave blank.
 * paintEvent() and lineY() both derive their positions from hourMarkerGeometry() with the same
 * arguments, so a caller placing gaps works with the y that is painted.
 */
#include "app/ui/schedule/view/HourMarkerView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/calendar/TimeOfDayFormatter.h"
#include "app/ui/schedule/layout/HourMarkerGeometry.h"

namespace kestovar::ui {

HourMarkerView::HourMarkerView(QWidget* parent) : OrderableView(parent) {
    // Presses fall through to the parent, which does the hit testing for the whole week.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    QFont small = font();
    // A 10 point font becomes 8.5; an 8 point font would give 6.8 and is held at 7.
    small.setPointSizeF(std::max(small.pointSizeF() * 0.85, 7.0));
    setFont(small);
}

void HourMarkerView::apply(const ScheduleViewLayoutAttributes& attributes) {
    // The wall-clock time: 03:00 reads 03:00 on the day the clocks go forward too.
    const QString text = QString::fromStdString(TimeOfDayFormatter::shared().text(attributes.representedTimeOfDay, locale()));
    // Compared before the fields are overwritten, so an unchanged marker asks for no repaint.
    const bool changed = text != text_ || attributes.textIsHidden != textHidden_ ||
                         attributes.dotPosition != dotPosition_ || attributes.lineColor != lineColor_ ||
                         attributes.textColor != textColor_;
    text_ = text;
    textHidden_ = attributes.textIsHidden;
    dotPosition_ = attributes.dotPosition;
    lineColor_ = attributes.lineColor;
    textColor_ = attributes.textColor;
    setGeometry(attributes.frame.toAlignedRect());
    setZOrder(attributes.zIndex);
    if (changed) update();
}

void HourMarkerView::setLineGaps(std::vector<std::pair<double, double>> gaps) {
    // paintEvent() walks the gaps from left to right and relies on this order.
    std::sort(gaps.begin(), gaps.end());
    if (gaps == gaps_) return;
    gaps_ = std::move(gaps);
    update();
}

double HourMarkerView::lineY() const {
    return hourMarkerGeometry(size(), devicePixelRatioF(), dotPosition_, QFontMetricsF(font()).height()).lineY;
}

void HourMarkerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetricsF metrics(font());
    const auto g = hourMarkerGeometry(size(), devicePixelRatioF(), dotPosition_, metrics.height());
    QPen pen(lineColor_);
    // One device pixel: at a ratio of 2 the pen is 0.5 wide.
    pen.setWidthF(1.0 / devicePixelRatioF());
    painter.setPen(pen);
    double from = g.line.left();
    for (const auto& [gapStart, gapEnd] : gaps_) {
        if (gapStart > from) painter.drawLine(QPointF(from, g.lineY), QPointF(std::min(gapStart, g.line.right()), g.lineY));
        // The maximum copes with overlapping gaps. For a line from 50 to 400 with gaps 100-140 and
        // 120-180, it draws 50-100, skips to 140, then to 180, and the last stretch is 180-400.
        from = std::max(from, gapEnd);
    }
    if (from < g.line.right()) painter.drawLine(QPointF(from, g.lineY), QPointF(g.line.right(), g.lineY));
    if (!g.dot.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(lineColor_);
        painter.drawEllipse(g.dot);
    }
    if (!textHidden_) {
        painter.setPen(textColor_);
        painter.drawText(g.label, Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(text_, Qt::ElideRight, g.label.width()));
    }
}

}  // namespace kestovar::ui
