#include "app/ui/schedule/layout/HatchBrush.h"

#include <QLinearGradient>
#include <cmath>
#include <numbers>

namespace kestovar::ui {

QBrush hatchBrush(const QColor& band, const QColor& gap, double width, double angleDegrees) {
    if (!(width > 0)) return QBrush(gap);
    // The gradient runs across the bands: one period is a band and a gap.
    const double radians = (angleDegrees + 90.0) * std::numbers::pi / 180.0;
    const double period = 2 * width;
    QLinearGradient gradient(0, 0, period * std::cos(radians), -period * std::sin(radians));
    gradient.setSpread(QGradient::RepeatSpread);
    constexpr double edge = 0.0001;  // hard edges between band and gap
    gradient.setColorAt(0.0, band);
    gradient.setColorAt(0.5 - edge, band);
    gradient.setColorAt(0.5, gap);
    gradient.setColorAt(1.0 - edge, gap);
    gradient.setColorAt(1.0, band);
    return QBrush(gradient);
}

}  // namespace kestovar::ui
