/*
 * Builds the overlay when the condition turns true and deletes it when it turns false, so no
 * overlay widget survives between showings. The focus proxy follows whichever of the two is on
 * top, and both are resized to fill the widget.
 */
#include "app/ui/usage/overlay/ConditionalOverlay.h"

#include <QGraphicsBlurEffect>

namespace kestovar::ui {

ConditionalOverlay::ConditionalOverlay(QWidget* content, std::function<QWidget*()> overlay, bool blur, QWidget* parent)
    : QWidget(parent), content_(content), makeOverlay_(std::move(overlay)), blur_(blur) {
    content_->setParent(this);
    content_->setGeometry(rect());
    setFocusProxy(content_);
}

void ConditionalOverlay::setCondition(bool condition) {
    if (condition == condition_) return;
    condition_ = condition;
    if (condition) {
        if (blur_) {
            content_->setEnabled(false);
            // Made anew each time because Qt deletes the installed effect when null is set in its
            // place below.
            auto* effect = new QGraphicsBlurEffect(content_);
            effect->setBlurRadius(blurRadius);
            content_->setGraphicsEffect(effect);
        }
        overlay_ = makeOverlay_ ? makeOverlay_() : nullptr;
        if (overlay_) {
            overlay_->setParent(this);
            overlay_->setGeometry(rect());
            overlay_->raise();
            overlay_->show();
            setFocusProxy(overlay_);
        }
        return;
    }
    // Read before the delete; the focus goes back last, since a disabled widget cannot take it.
    const bool hadFocus = overlay_ && overlay_->hasFocus();
    delete overlay_;
    overlay_ = nullptr;
    content_->setGraphicsEffect(nullptr);
    content_->setEnabled(true);
    setFocusProxy(content_);
    if (hadFocus) content_->setFocus();
}

void ConditionalOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
    if (overlay_) overlay_->setGeometry(rect());
}

}  // namespace kestovar::ui
