/*
 * Draws a chevron button by hand and animates its appearing and disappearing. setConcealed() picks
 * the target and sets up the animation, whose values go through showFrame() to become a scale and
 * an opacity, and paintEvent() draws with those two. The value's meaning depends on concealed_, so
 * that flag must be set before any frame is shown. Key presses that open end in click(), so
 * listeners to clicked() need no separate path for the keyboard.
 */
#include "app/ui/usage/rows/ChevronButton.h"
#include "app/ui/frame/base/AppearancePalette.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <cmath>

#include "app/ui/usage/rows/RowTransitions.h"

namespace kestovar::ui {

// Draws its chevron in the palette's text colour, so it follows the appearance.
ChevronButton::ChevronButton(ChevronDirection direction, QWidget* parent) : QToolButton(parent), direction_(direction) {
    setAutoRaise(true);
    // StrongFocus accepts focus by Tab and by click, which keyPressEvent() needs to receive keys.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        showFrame(value.toDouble());
    });
}

void ChevronButton::setConcealed(bool concealed, bool animated) {
    if (concealed == concealed_) return;
    const double shownOpacity = opacity_;
    // Set before any call to showFrame(), which chooses between the insertion and removal frames
    // by this flag.
    concealed_ = concealed;
    animation_.stop();
    if (!animated) {
        showFrame(concealed ? 0.0 : 1.0);
        return;
    }
    {
        // Setting the values would send the stopped animation's value at its old time: not a frame to draw.
        const QSignalBlocker quiet(&animation_);
        if (concealed) {
            // Fades from the opacity it shows now, at the size it has.
            animation_.setStartValue(shownOpacity);
            animation_.setEndValue(0.0);
            // The time shrinks with the distance left: a chevron caught at opacity 0.5 fades out
            // in half the default duration.
            animation_.setDuration(static_cast<int>(std::lround(kDefaultAnimationSeconds * 1000 * shownOpacity)));
            animation_.setEasingCurve(QEasingCurve::InOutQuad);
        } else {
            // Coming in starts over from 0, even when it interrupts a fade.
            animation_.setStartValue(0.0);
            animation_.setEndValue(1.0);
            animation_.setDuration(static_cast<int>(std::lround(kChevronSpringSeconds * 1000)));
            QEasingCurve spring;
            // setCustomType() takes a plain function pointer, so this lambda cannot capture
            // anything.
            spring.setCustomType([](qreal progress) -> qreal { return chevronSpringEasing(progress); });
            animation_.setEasingCurve(spring);
        }
    }
    // The signal blocker has gone out of scope here, so the animation's values reach showFrame()
    // again. The first frame is set directly and does not depend on the animation's first tick.
    showFrame(concealed ? shownOpacity : 0.0);
    animation_.start();
}

// While concealing, the value runs from the opacity at the start down to 0; while revealing, it is
// progress from 0 to 1.
void ChevronButton::showFrame(double value) {
    const ChevronFrame frame = concealed_ ? chevronRemoval(value) : chevronInsertion(value);
    scale_ = frame.scale;
    opacity_ = frame.opacity;
    update();
}

void ChevronButton::paintEvent(QPaintEvent*) {
    // Only the drawing is skipped: the widget is not hidden, so it keeps its layout space and its
    // focus.
    if (opacity_ <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    if (scale_ != 1.0) {
        // Grows about its centre.
        const QPointF centre = QRectF(rect()).center();
        // Moves the centre to the origin, scales, and moves it back. In a button 16 wide at scale
        // 0.25, the left edge lands at 8 + (0 - 8) * 0.25 = 6.
        painter.translate(centre);
        painter.scale(scale_, scale_);
        painter.translate(-centre);
    }
    if (hasFocus()) {
        QPen focusPen(palette().color(QPalette::Highlight), 2);
        painter.setPen(focusPen);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
    QColor color = isEnabled() ? palette().color(QPalette::WindowText) : secondaryTextColor(palette());
    if (isDown()) color.setAlphaF(0.6);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF c = QRectF(rect()).center();
    const double h = 5.0;
    const double w = 3.0;
    QPainterPath path;
    // Forward is the way the text runs: leftwards right to left.
    if ((direction_ == ChevronDirection::forward) != isRightToLeft()) {
        path.moveTo(c.x() - w / 2, c.y() - h);
        path.lineTo(c.x() + w / 2 + 0.5, c.y());
        path.lineTo(c.x() - w / 2, c.y() + h);
    } else {
        path.moveTo(c.x() + w / 2, c.y() - h);
        path.lineTo(c.x() - w / 2 - 0.5, c.y());
        path.lineTo(c.x() + w / 2, c.y() + h);
    }
    painter.drawPath(path);
}

void ChevronButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::Key forwardKey = isRightToLeft() ? Qt::Key_Left : Qt::Key_Right;
    const bool opens = key == Qt::Key_Return || key == Qt::Key_Enter ||
                       (key == forwardKey && direction_ == ChevronDirection::forward);
    // The keypad's Enter carries KeypadModifier, so that bit is ignored. With another modifier,
    // such as Shift, the key goes to the base class.
    if (opens && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        if (isEnabled()) click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

// The parent owns the button; with a null parent the caller does.
QToolButton* makeChevronButton(ChevronDirection direction, QWidget* parent) {
    return new ChevronButton(direction, parent);
}

}  // namespace kestovar::ui
