#include "app/ui/usage/list/ScrollOffsetKeeper.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace kestovar::ui {

ScrollOffsetKeeper::ScrollOffsetKeeper(QAbstractScrollArea* scroll, Binding<int> offset)
    : QObject(scroll), scroll_(scroll), offset_(std::move(offset)) {
    connect(bar(), &QScrollBar::valueChanged, this, &ScrollOffsetKeeper::valueChanged);
    connect(bar(), &QScrollBar::rangeChanged, this, &ScrollOffsetKeeper::rangeChanged);
    scroll->installEventFilter(this);
}

QScrollBar* ScrollOffsetKeeper::bar() const { return scroll_->verticalScrollBar(); }

void ScrollOffsetKeeper::restore() {
    if (!scroll_ || !offset_.get) return;
    const int wanted = std::clamp(offset_.get(), bar()->minimum(), bar()->maximum());
    if (bar()->value() == wanted) return;
    restoring_ = true;
    bar()->setValue(wanted);
    restoring_ = false;
}

void ScrollOffsetKeeper::valueChanged(int value) {
    if (clamping_) {
        clamping_ = false;
        return;
    }
    // Off screen the list is only laid out; the offset is the user's.
    if (restoring_ || !scroll_ || !scroll_->isVisible() || !offset_.set) return;
    if (offset_.get && offset_.get() == value) return;
    offset_.set(value);
}

void ScrollOffsetKeeper::rangeChanged(int, int maximum) {
    // Called before the bar brings its value into the new range.
    clamping_ = bar()->value() > maximum;
    if (!scroll_ || !scroll_->isVisible() || !offset_.get) return;
    // Longer again: back to where the user was, as far as it reaches.
    if (bar()->value() < offset_.get()) {
        clamping_ = false;
        restore();
    }
}

bool ScrollOffsetKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_ && event->type() == QEvent::Show) restore();
    return QObject::eventFilter(watched, event);
}

}  // namespace kestovar::ui
