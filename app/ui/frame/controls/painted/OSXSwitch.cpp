/*
 * Keeps a switch's logical state, isOn_, apart from the knob position on screen, ratio_. Clicks,
 * Space, the accessibility press and setIsOn() change the state first, and updateLayersForState()
 * then slides the ratio after it. A drag works the other way round: it moves the ratio directly,
 * and the state is settled on release. Painting reads the ratio for the accent fill, the captions
 * and the knob alike, so they move together.
 */
#include "app/ui/frame/controls/painted/OSXSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/controls/painted/SwitchAccessible.h"
#include "app/ui/frame/controls/painted/SwitchColors.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

OSXSwitch::AccessibleLabels OSXSwitch::globalFilterLabels() {
    return {QString::fromStdString(localized("Global filter", "Switch accessiblity label")),
            QString::fromStdString(localized("Toggles filter system-wide", "Switch accessibility help"))};
}

OSXSwitch::OSXSwitch(const AccessibleLabels& labels, QWidget* parent) : QWidget(parent) {
    SwitchAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(labels.name);
    setAccessibleDescription(labels.description);
    slide_.setDuration(slideMilliseconds);
    slide_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { showRatio(value.toDouble()); });
    // The current setting at once, then every change (the observer lives on the main thread too).
    contrast_ = UniversalAccess::shared().increaseContrastPublisher().sink([this](bool on) { setIncreaseContrast(on); });
}

SwitchGeometry OSXSwitch::geometryForSize() const { return {double(width()), double(height())}; }

QSize OSXSwitch::sizeHint() const { return {30, 16}; }
QSize OSXSwitch::minimumSizeHint() const { return sizeHint(); }

void OSXSwitch::setIsOn(bool on) {
    isOn_ = on;
    updateLayersForState();
}

void OSXSwitch::setOnText(const QString& text) {
    onText_ = text;
    update();
}

void OSXSwitch::setOffText(const QString& text) {
    offText_ = text;
    update();
}

void OSXSwitch::setIncreaseContrast(bool increase) {
    increaseContrast_ = increase;
    update();
}

// Brings ratio_ to the state after any change of isOn_ or an abandoned drag. The slide starts from
// the ratio on screen, so a switch turned off at 0.6 on its way up runs from 0.6 to 0 without a
// jump.
void OSXSwitch::updateLayersForState() {
    const double target = isOn_ ? 1.0 : 0.0;
    slide_.stop();
    // A hidden switch has no slide to show: it appears where its state says.
    if (!isVisible()) {
        showRatio(target);
        return;
    }
    if (ratio_ == target) {
        update();
        return;
    }
    slide_.setStartValue(ratio_);
    slide_.setEndValue(target);
    slide_.start();
}

// Shared by the slide and the drag. The early return keeps the signal to real changes of the
// ratio.
void OSXSwitch::showRatio(double ratio) {
    if (ratio == ratio_) return;
    ratio_ = ratio;
    update();
    emit knobPositionRatioChanged(ratio_);
}

// The new state is in place before toggledByUser() goes out, so a handler reads it from isOn().
// The value event reads isOn_ after that signal, so if a handler sets the switch back at once, the
// value reported is the one it left.
void OSXSwitch::userToggle() {
    isOn_ = !isOn_;
    updateLayersForState();
    emit toggledByUser(isOn_);
    QAccessible::State changed;
    // This marks which flag changed, not its new value, so it is true for a flip to off as well.
    changed.checked = true;
    QAccessibleStateChangeEvent stateEvent(this, changed);
    QAccessible::updateAccessibility(&stateEvent);
    QAccessibleValueChangeEvent valueEvent(this, isOn_ ? 1 : 0);
    QAccessible::updateAccessibility(&valueEvent);
}

bool OSXSwitch::accessibilityPerformPress() {
    if (!isEnabled()) return false;
    userToggle();
    return true;
}

void OSXSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QWidget::mousePressEvent(event);
    // pressX_ stays at the press for the click test, while startDrag_ may be moved during the
    // drag. The -1 means that nothing has been dragged yet.
    pressX_ = startDrag_ = event->position().x();
    dragProgress_ = -1;
    pressed_ = true;
    update();
}

void OSXSwitch::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !isEnabled()) return QWidget::mouseMoveEvent(event);
    // A hand that shakes a little while clicking still clicks.
    const double x = event->position().x();
    // The distance counts only until the drag has begun. After that small movements move the knob
    // too, even close to where the press started.
    if (dragProgress_ < 0 && std::abs(x - pressX_) < QApplication::startDragDistance()) return;
    const SwitchGeometry geometry = geometryForSize();
    // The origin is written back, so the next move event continues from it; dragRatio() needs the
    // updated one.
    startDrag_ = geometry.dragOrigin(isOn_, startDrag_);
    dragProgress_ = geometry.dragRatio(isOn_, startDrag_, x);
    // A slide still running would otherwise keep overwriting the dragged position.
    slide_.stop();
    showRatio(dragProgress_);
}

void OSXSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Has to come before endPress(), which resets dragProgress_ to -1 and with it the difference
    // between a click and a drag.
    const SwitchRelease release = switchRelease(isOn_, dragProgress_);
    endPress();
    isOn_ = release.isOn;
    // Needed even when the state did not change: a knob let go short of a flip slides back from
    // here.
    updateLayersForState();
    if (release.sendsAction) emit toggledByUser(isOn_);
}

// Ends the press but leaves the knob where it is; the callers follow with updateLayersForState()
// to settle it.
void OSXSwitch::endPress() {
    pressed_ = false;
    dragProgress_ = -1;
    update();
}

void OSXSwitch::keyPressEvent(QKeyEvent* event) {
    // Holding Space flips the switch once, as its repeats go to the base class.
    if (event->text() == QStringLiteral(" ") && !event->isAutoRepeat()) {
        if (isEnabled()) userToggle();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OSXSwitch::changeEvent(QEvent* event) {
    // A switch disabled mid-press never sees the release: drop the press, so the
    // knob does not stay grey, and put a dragged knob back where the state says.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && pressed_) {
        endPress();
        updateLayersForState();
    }
    QWidget::changeEvent(event);
}

void OSXSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);

    // Everything is drawn from the state and the current size, so a resize
    // never shows the switch in another position than its state.
    const SwitchGeometry geometry = geometryForSize();
    const QRectF bounds = rect();
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    // The clip cuts the square fills to the capsule and hides the parts of the captions that slide
    // past its ends.
    painter.setClipPath(capsule);

    painter.fillRect(bounds, switchTrackColor(increaseContrast_));
    const SwitchOnColors onColors = switchOnColors(palette().color(QPalette::Highlight), increaseContrast_);
    QLinearGradient onFill(0, 0, 0, bounds.height());
    onFill.setColorAt(0, onColors.top);
    onFill.setColorAt(1, onColors.bottom);
    const double opacity = painter.opacity();
    // The accent fades in with the knob on top of the opacity already set: a disabled switch
    // halfway across paints it at 0.5 * 0.5 = 0.25. The old opacity is then put back for the
    // captions and the knob.
    painter.setOpacity(opacity * ratio_);
    painter.fillRect(bounds, onFill);
    painter.setOpacity(opacity);

    const double knobX = geometry.positionAt(ratio_);
    const double reach = geometry.captionReach();
    const double captionWidth = bounds.width() / 2;
    painter.setPen(Qt::white);
    painter.setFont(font());
    // Both captions are placed relative to the knob's centre, the on text to its left and the off
    // text to its right, so the slide carries them along.
    if (!onText_.isEmpty())
        painter.drawText(QRectF(knobX - reach, 0, captionWidth, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         onText_);
    if (!offText_.isEmpty())
        painter.drawText(QRectF(knobX + reach - captionWidth, 0, captionWidth, bounds.height()),
                         Qt::AlignRight | Qt::AlignVCenter, offText_);

    const double knobWidth = geometry.knobWidth();
    const QRectF knob(knobX - knobWidth / 2, radius - knobWidth / 2, knobWidth, knobWidth);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.3 * 0.5));
    // The same circle one pixel lower, painted first, is the knob's shadow.
    painter.drawEllipse(knob.translated(0, 1));
    painter.setBrush(switchKnobColor(pressed_));
    painter.setPen(QPen(switchKnobBorderColor(), 0.5));
    painter.drawEllipse(knob);

    if (hasFocus()) {
        // The ring runs along the capsule's edge, where the clip would cut into it. Its inset of
        // 0.75 is half the pen's width, so the stroke stays inside the widget.
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight).darker(130), 1.5));
        painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);
    }
}

}  // namespace kestovar::ui
