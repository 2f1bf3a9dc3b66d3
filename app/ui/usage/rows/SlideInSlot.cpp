#include "app/ui/usage/rows/SlideInSlot.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QSignalBlocker>
#include <QStyle>
#include <cmath>

#include "app/ui/usage/rows/RowTransitions.h"

namespace kestovar::ui {

SlideInSlot::SlideInSlot(QWidget* content, int leading, int below, QWidget* parent)
    : QWidget(parent), content_(content), leading_(leading), below_(below) {
    content_->setParent(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    animation_.setDuration(static_cast<int>(std::lround(kDefaultAnimationSeconds * 1000)));
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        showProgress(value.toDouble());
    });
    connect(&animation_, &QVariantAnimation::finished, this, [this] { showProgress(shown_ ? 1.0 : 0.0); });
}

int SlideInSlot::fullWidth() const { return leading_ + content_->sizeHint().width(); }

QSize SlideInSlot::sizeHint() const {
    const QSize content = content_->sizeHint();
    return {static_cast<int>(std::lround(fullWidth() * progress_)), content.height() + below_};
}

QSize SlideInSlot::minimumSizeHint() const { return sizeHint(); }

double SlideInSlot::contentOpacity() const { return fade_ ? fade_->opacity() : (progress_ > 0 ? 1.0 : 0.0); }

void SlideInSlot::setShown(bool shown, bool animated) {
    if (shown == shown_ && animation_.state() != QAbstractAnimation::Running) {
        if (progress_ != (shown ? 1.0 : 0.0)) showProgress(shown ? 1.0 : 0.0);
        return;
    }
    if (shown == shown_) return;  // already on its way there
    shown_ = shown;
    animation_.stop();
    if (!animated) {
        showProgress(shown ? 1.0 : 0.0);
        return;
    }
    {
        // From where it stands: a box called back while going comes in from its faded place. Setting the
        // values would send the stopped animation's value at its old time, which is no frame to draw.
        const QSignalBlocker quiet(&animation_);
        animation_.setStartValue(progress_);
        animation_.setEndValue(shown ? 1.0 : 0.0);
    }
    animation_.start();
}

void SlideInSlot::finish() {
    animation_.stop();
    showProgress(shown_ ? 1.0 : 0.0);
}

void SlideInSlot::showProgress(double progress) {
    progress_ = progress;
    const bool settled = progress == (shown_ ? 1.0 : 0.0) && animation_.state() != QAbstractAnimation::Running;
    const SlotFrame frame = shown_ ? checkBoxInsertion(progress) : checkBoxRemoval(progress);
    // Drawn through an effect only while it fades: a settled box paints as any widget.
    if (settled || frame.opacity >= 1.0) {
        content_->setGraphicsEffect(nullptr);
        fade_ = nullptr;
    } else {
        if (!fade_) {
            fade_ = new QGraphicsOpacityEffect(content_);
            content_->setGraphicsEffect(fade_);
        }
        fade_->setOpacity(frame.opacity);
    }
    content_->setVisible(progress > 0);
    setVisible(progress > 0);
    updateGeometry();
    resizeEvent(nullptr);
}

void SlideInSlot::resizeEvent(QResizeEvent* event) {
    if (event) QWidget::resizeEvent(event);
    const SlotFrame frame = shown_ ? checkBoxInsertion(progress_) : checkBoxRemoval(progress_);
    const QSize content = content_->sizeHint();
    const int offset = static_cast<int>(std::lround(frame.offset * fullWidth()));
    const int top = (height() - below_ - content.height()) / 2;
    // Laid out left to right, then mirrored: the leading edge is the right one in a right-to-left row.
    const QRect ltr(leading_ - offset, std::max(top, 0), content.width(), content.height());
    content_->setGeometry(QStyle::visualRect(layoutDirection(), rect(), ltr));
}

bool SlideInSlot::event(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange)
        updateGeometry();
    return QWidget::event(event);
}

}  // namespace kestovar::ui
