/*
 * Paints a usage bar with an optional text after it, and can slide the bar to a new value.
 * setProgress() stores the raw value in progress_ and moves shownProgress_ to its clamped form, at
 * once or by animation. All geometry derives from shownProgress_ and the text width, so the text
 * travels with the bar during a slide. Positions are computed left to right and flipped at the end
 * by mirrored().
 */
#include "app/ui/usage/rows/DynamicProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/usage/rows/RowLogic.h"

namespace kestovar::ui {

DynamicProgressBar::DynamicProgressBar(QWidget* parent) : QWidget(parent) {
    setFont(platformFont(kTextPoints));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The font must be set before this line, which takes the larger of the scaled 16 and the
    // font's height so that a tall font still fits.
    setFixedHeight(std::max(platformLength(16), fontMetrics().height()));
    updateAccessibility();
}

void DynamicProgressBar::setProgress(double progress) {
    if (progress == progress_) return;
    progress_ = progress;
    // A value of 1.7 stays 1.7 in progress() but is drawn as 1.0. NaN is caught first, because
    // std::clamp would pass it through into the geometry.
    const double target = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    // A widget that is not visible jumps straight to the value, so no slide runs unseen. A running
    // slide is stopped first, or its next tick would overwrite the new value.
    if (!animated_ || !isVisible()) {
        if (slide_) slide_->stop();
        shownProgress_ = target;
        update();
        return;
    }
    if (!slide_) {
        slide_ = new QVariantAnimation(this);
        slide_->setDuration(350);
        slide_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            shownProgress_ = value.toDouble();
            update();
        });
    }
    slide_->stop();
    // Starts from where the bar is now. A slide from 0.2 to 0.8 that is redirected to 0.3 while at
    // 0.5 goes from 0.5 to 0.3 without a jump.
    slide_->setStartValue(shownProgress_);
    slide_->setEndValue(target);
    slide_->start();
}

// Switching off in the middle of a slide puts the bar at its final value at once; otherwise it
// would stay at the point where it stopped.
void DynamicProgressBar::setAnimated(bool animated) {
    animated_ = animated;
    if (!animated_ && slide_ && slide_->state() == QAbstractAnimation::Running) {
        slide_->stop();
        shownProgress_ = std::isnan(progress_) ? 0.0 : std::clamp(progress_, 0.0, 1.0);
        update();
    }
}

void DynamicProgressBar::setTitle(std::optional<QString> title) {
    if (title == title_) return;
    title_ = std::move(title);
    updateAccessibility();
    update();
}

void DynamicProgressBar::setBarEnabled(bool enabled) {
    if (enabled == barEnabled_) return;
    barEnabled_ = enabled;
    update();
}

// Replaces the palette's highlight colour from now on; no setter here returns to the palette.
void DynamicProgressBar::setBarColor(const QColor& color) {
    barColor_ = color;
    update();
}

void DynamicProgressBar::updateAccessibility() {
    setAccessibleName(tr("Data usage"));
    setAccessibleDescription(title_.value_or(QString()));
}

double DynamicProgressBar::textWidth() const {
    return title_ ? QFontMetrics(font()).horizontalAdvance(*title_) : 0.0;
}

double DynamicProgressBar::barWidth() const {
    return dynamicBarWidth(shownProgress_, kBarHeight, width(), textWidth(), kSpacing);
}

// Text 50 wide gives 50 + 16 + 40 = 106, which leaves room for a short bar. The fixed height set
// in the constructor overrides the 16.
QSize DynamicProgressBar::sizeHint() const {
    return {static_cast<int>(textWidth() + 2 * kSpacing + 40), 16};
}

QRectF DynamicProgressBar::mirrored(const QRectF& leftToRight) const {
    if (!isRightToLeft()) return leftToRight;
    // In a widget 200 wide, a bar from 0 to 120 moves to x = 200 - 120 = 80 and ends at the right
    // edge.
    return QRectF(width() - leftToRight.right(), leftToRight.top(), leftToRight.width(), leftToRight.height());
}

QRectF DynamicProgressBar::barRect() const {
    return mirrored(QRectF(0, (height() - kBarHeight) / 2.0, barWidth(), kBarHeight));
}

QRectF DynamicProgressBar::textRect() const {
    if (!title_) return {};
    // Starts one spacing after the bar: with a bar 100 wide, the text begins at 108. The extra 1
    // leaves a little slack around the measured width.
    return mirrored(QRectF(barWidth() + kSpacing, 0, textWidth() + 1, height()));
}

void DynamicProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = barColor_.value_or(palette().color(QPalette::Highlight));
    QPainterPath path;
    path.addRoundedRect(barRect(), kCornerRadius, kCornerRadius);
    // The disabled grey is fixed and wins over both the set colour and the palette.
    painter.fillPath(path, barEnabled_ ? accent : QColor(142, 142, 147));
    if (!title_) return;
    painter.setPen(palette().color(QPalette::WindowText));
    // The value reads in its own direction ("198 KB" stays so in a right-to-left row).
    painter.setLayoutDirection(Qt::LayoutDirectionAuto);
    painter.drawText(textRect(), Qt::AlignCenter, *title_);
}

}  // namespace kestovar::ui
