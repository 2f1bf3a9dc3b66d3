/*
 * Shows usage as a filled bar with captions and reports hovering and presses to a delegate. The
 * setters for the amounts store into values_ and go through updateProgress(), which starts or
 * skips the fill's slide and chooses the captions. The slide changes shownFraction_ alone, and
 * painting combines that moving width with the level and captions of the final values. Hovering is
 * a separate path: entering starts a delayed step, and leaving cancels it or ends the hover.
 */
#include "app/ui/frame/controls/painted/ProgressBar.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <mutex>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/controls/painted/ProgressBarDelegate.h"
#include "app/ui/frame/controls/painted/UsageBarColors.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::ui {

namespace {

constexpr double cornerRadius = 2.5;
constexpr double usedCaptionInset = 5.0;

QString byteText(std::int64_t bytes) { return QString::fromStdString(ByteCountFormatter().string(bytes)); }

class ProgressBarAccessible final : public QAccessibleWidget {
public:
    explicit ProgressBarAccessible(ProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    // Value and description both give the full usage sentence, so a reader that asks for just one
    // of them still gets the amounts.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || kind == QAccessible::Description)
            return static_cast<ProgressBar*>(widget())->accessibilityDescription();
        return QAccessibleWidget::text(kind);
    }
};

void installAccessible() {
    static std::once_flag once;
    std::call_once(once, [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* bar = qobject_cast<ProgressBar*>(object)) return new ProgressBarAccessible(bar);
            // Null leaves objects of other classes to Qt's other factories.
            return nullptr;
        });
    });
}

}  // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    installAccessible();
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The ui:: prefix is needed: inside the class the plain name finds the member function without
    // parameters, which hides the free one.
    remainingColor_ = ui::remainingCaptionColor(dark_, increaseContrast_);
    fill_.setDuration(fillMilliseconds);
    fill_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&fill_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownFraction_ = value.toDouble();
        update();
    });
    // The bar is not visible yet, so this sets the fraction directly, without a slide.
    updateProgress();
    // The current settings at once, then every change (the observer lives on the main thread too).
    UniversalAccess& access = UniversalAccess::shared();
    contrast_ = access.increaseContrastPublisher().sink([this](bool on) { setIncreaseContrast(on); });
    style_ = access.interfaceStylePublisher().sink(
        [this](const std::string& style) { setDark(style == kInterfaceStyleDark); });
}

QSize ProgressBar::sizeHint() const { return {200, 17}; }

// The bottom pixel row is left to the light line: a bar 17 high has a track of 16. A height of 0
// gives an empty track, not a negative one.
QRectF ProgressBar::trackRect() const { return {0, 0, double(width()), std::max(0.0, double(height()) - 1)}; }

// Two points below the widget's font but at least 7: 10 becomes 8, and 8 becomes 7. A font set in
// pixels reports a point size of -1 and so gets 7 as well. Measuring and painting both use this
// font, so the captions chosen match what is drawn.
QFont ProgressBar::captionFont() const {
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 2));
    return small;
}

double ProgressBar::progressWidth() const { return usageFillWidth(values_, trackRect().width()); }

QString ProgressBar::accessibilityDescription() const { return usageAccessibilityDescription(values_, byteText); }

void ProgressBar::setMin(std::int64_t value) {
    if (values_.min == value) return;
    values_.min = value;
    updateProgress();
}

void ProgressBar::setMax(std::int64_t value) {
    if (values_.max == value) return;
    values_.max = value;
    updateProgress();
}

void ProgressBar::setWarning(std::int64_t value) {
    if (values_.warning == value) return;
    values_.warning = value;
    updateProgress();
}

void ProgressBar::setAlarm(std::int64_t value) {
    if (values_.alarm == value) return;
    values_.alarm = value;
    updateProgress();
}

// Setting the same value during a slide restarts it from the fraction on screen, with the full
// duration.
void ProgressBar::setProgress(std::int64_t value) {
    values_.progress = value;
    updateProgress();
}

// The captions are not kept up to date while hidden, so showing them needs the full update and not
// just a repaint.
void ProgressBar::setValueVisible(bool visible) {
    valueVisible_ = visible;
    updateProgress();
}

void ProgressBar::setIncreaseContrast(bool increase) {
    increaseContrast_ = increase;
    remainingColor_ = ui::remainingCaptionColor(dark_, increaseContrast_);
    updateProgress();
}

// The dark appearance changes the remaining caption's colour but neither its text nor the fill, so
// a repaint is enough.
void ProgressBar::setDark(bool dark) {
    dark_ = dark;
    remainingColor_ = ui::remainingCaptionColor(dark_, increaseContrast_);
    update();
}

void ProgressBar::updateProgress() {
    const double target = usageFraction(values_);
    // A visible bar slides from what it shows now: a change from 0.2 to 0.5 that is interrupted at
    // 0.3 continues from 0.3. A hidden bar, or one already at the target, stops any older slide
    // and takes the target at once.
    if (target != shownFraction_ && isVisible()) {
        fill_.stop();
        fill_.setStartValue(shownFraction_);
        fill_.setEndValue(target);
        fill_.start();
    } else {
        fill_.stop();
        shownFraction_ = target;
    }
    if (valueVisible_) {
        const QFontMetricsF metrics(captionFont());
        // Chosen for the final values and the full track width, not for the sliding fill; painting
        // shortens a caption while the fill is still too narrow for it.
        const UsageCaptions captions = usageCaptions(
            values_, trackRect().width(), [&](const QString& text) { return metrics.horizontalAdvance(text); },
            byteText);
        usedCaption_ = captions.used;
        remainingCaption_ = captions.remaining;
    }
    update();
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The captions were chosen for the old width.
    updateProgress();
}

void ProgressBar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (isHovering_) return;
    // The delayed step runs only if its ticket is still current. Entering takes ticket 1, leaving
    // makes it 2 and entering again 3, so the first step finds 3 instead of 1 and does nothing.
    // The QPointer covers a bar destroyed during the delay.
    const std::uint64_t ticket = ++hoverTicket_;
    QPointer<ProgressBar> self(this);
    DispatchQueue::main()->asyncAfter(hoverDelaySeconds, [self, ticket] {
        if (self && self->hoverTicket_ == ticket) self->hoverBegan();
    });
}

void ProgressBar::hoverBegan() {
    // Set before the delegate is told, so that isHovering() already answers true inside its
    // callback.
    isHovering_ = true;
    remainingColor_ = ui::remainingCaptionColor(dark_, increaseContrast_);
    update();
    if (delegate_) delegate_->progressBarHoverBegan(*this);
}

void ProgressBar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Counted up before the hover check, because a leave during the delay must cancel the pending
    // step even though no hover has begun; in that case the delegate hears nothing.
    ++hoverTicket_;
    if (!isHovering_) return;
    isHovering_ = false;
    if (delegate_) delegate_->progressBarHoverEnded(*this);
}

void ProgressBar::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (!delegate_) return;
    // Reported on the press, whichever mouse button it was; the Alt key selects the other
    // callback.
    if (event->modifiers() & Qt::AltModifier)
        delegate_->progressBarOptionClicked(*this);
    else
        delegate_->progressBarClicked(*this);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const QRectF track = trackRect();
    const UsageLevel currentLevel = level();

    // The light line under the track.
    QPainterPath bottomEdge;
    // Starts where the left corner's arc begins, h - 0.5 - 2.5 = h - 3. The line itself is centred
    // at h - 0.5 and one pixel wide, so it fills the row below the track.
    bottomEdge.moveTo(0, h - 3.0);
    bottomEdge.arcTo(QRectF(0, h - 0.5 - 2 * cornerRadius, 2 * cornerRadius, 2 * cornerRadius), 180, 90);
    bottomEdge.lineTo(w - cornerRadius, h - 0.5);
    bottomEdge.arcTo(QRectF(w - 0.5 - 2 * cornerRadius, h - 0.5 - 2 * cornerRadius, 2 * cornerRadius, 2 * cornerRadius),
                     270, 90);
    painter.strokePath(bottomEdge, QPen(usageEdgeBottomColor(), 1.0));

    QPainterPath trackShape;
    trackShape.addRoundedRect(track, cornerRadius, cornerRadius);
    painter.fillPath(trackShape, usageTrackColor());
    painter.save();
    // Rounds off the square ends of the fill. The clip lasts until restore(), so the border and
    // the top line are drawn without it.
    painter.setClipPath(trackShape);

    const double fillWidth = track.width() * shownFraction_;
    // The colour goes by the real values while the width still slides, so a new warning or alarm
    // shows immediately.
    const UsageFillColors fillColors = usageFillColors(currentLevel, increaseContrast_);
    QLinearGradient fill(0, 0, 0, track.height());
    fill.setColorAt(0, fillColors.top);
    fill.setColorAt(1, fillColors.bottom);
    painter.fillRect(QRectF(0, 0, fillWidth, track.height()), fill);

    const auto shadowColors = usageInnerShadowColors(increaseContrast_);
    // Painted over the fill and under the captions, so it shades the used and the unused part
    // alike without dimming the text.
    QLinearGradient shadow(0, 0.5, 0, h - 1.5);
    shadow.setColorAt(0, shadowColors[0]);
    shadow.setColorAt(0.15, shadowColors[1]);
    shadow.setColorAt(1, shadowColors[2]);
    const QRectF inner(0.5, 0.5, w - 1, h - 2);
    painter.setPen(QPen(usageInnerShadowBorderColor(), 0.5));
    painter.setBrush(shadow);
    painter.drawRoundedRect(inner, 2.0, 2.0);

    if (valueVisible_) {
        painter.setFont(captionFont());
        const QFontMetricsF metrics(captionFont());
        // Can be negative while the fill is short: 3 pixels of fill less the inset of 5 gives -2,
        // so the width for eliding is held at 0 or more.
        const QRectF usedRect(usedCaptionInset, 1, fillWidth - usedCaptionInset, track.height());
        painter.setPen(usedCaptionColor(currentLevel, increaseContrast_));
        painter.drawText(usedRect, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(usedCaption_, Qt::ElideRight, std::max(0.0, usedRect.width())));
        // Begins where the fill ends and takes the rest of the track, so this caption moves along
        // with the slide.
        const QRectF remainingRect(fillWidth, 1, track.width() - fillWidth, track.height());
        painter.setPen(remainingColor_);
        painter.drawText(remainingRect, Qt::AlignCenter,
                         metrics.elidedText(remainingCaption_, Qt::ElideRight, std::max(0.0, remainingRect.width())));
    }
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(usageTrackBorderColor(increaseContrast_), 0.5));
    // Inset by half the pen's width, so the border lies inside the track.
    painter.drawRoundedRect(track.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius, cornerRadius);

    // The dark line along the top: one device pixel.
    const double pixel = 1.0 / devicePixelRatioF();
    QPainterPath topEdge;
    topEdge.moveTo(0, pixel / 2 + cornerRadius);
    topEdge.arcTo(QRectF(pixel / 2, pixel / 2, 2 * cornerRadius, 2 * cornerRadius), 180, -90);
    topEdge.lineTo(w - cornerRadius - pixel / 2, pixel / 2);
    topEdge.arcTo(QRectF(w - pixel / 2 - 2 * cornerRadius, pixel / 2, 2 * cornerRadius, 2 * cornerRadius), 90, -90);
    painter.strokePath(topEdge, QPen(usageEdgeTopColor(), pixel));
}

}  // namespace kestovar::ui
