#include "app/ui/usage/details/LazyRowColumn.h"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <unordered_set>

namespace kestovar::ui {

LazyRowColumn::LazyRowColumn(QWidget* parent) : QWidget(parent) { setFixedHeight(0); }

// The column usually lives inside the scroll area it follows and goes with it, while the area is
// already no scroll area: only its viewport, a plain widget, is asked then.
LazyRowColumn::~LazyRowColumn() {
    if (viewport_) viewport_->removeEventFilter(this);
}

void LazyRowColumn::followScrollArea(QScrollArea* scroll) {
    if (viewport_) viewport_->removeEventFilter(this);
    scroll_ = scroll;
    viewport_ = scroll ? scroll->viewport() : nullptr;
    if (!scroll) return;
    // Connected after the scroll area's own handler: the content has moved by the time the rows are chosen.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
    viewport_->installEventFilter(this);
    fill();
}

void LazyRowColumn::setEntries(std::vector<Entry> entries) {
    // A key listed twice shows once, at its first place.
    std::unordered_set<std::string> seen;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&seen](const Entry& entry) { return !seen.insert(entry.key).second; }),
                  entries.end());
    entries_ = std::move(entries);
    indexOf_.clear();
    for (int i = 0; i < count(); ++i) indexOf_.emplace(entries_[i].key, i);

    // Rows whose key left, or whose key now stands for another item, go; the others move to their new place.
    for (auto it = kept_.begin(); it != kept_.end();) {
        const auto found = indexOf_.find(it->first);
        if (found == indexOf_.end() || entries_[found->second].item != it->second.item) {
            delete it->second.row;
            it = kept_.erase(it);
            continue;
        }
        place(it->second.row, found->second);
        ++it;
    }
    if (rowHeight_ == 0 && !entries_.empty()) makeRow(0);
    const QMargins margins = contentsMargins();
    setFixedHeight(count() * rowHeight_ + (count() ? margins.top() + margins.bottom() : 0));
    fill();
}

std::vector<QWidget*> LazyRowColumn::rows() const {
    std::vector<QWidget*> rows;
    for (const auto& entry : entries_) {
        const auto found = kept_.find(entry.key);
        if (found != kept_.end()) rows.push_back(found->second.row);
    }
    return rows;
}

QWidget* LazyRowColumn::rowAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    const auto found = kept_.find(entries_[index].key);
    return found == kept_.end() ? nullptr : found->second.row;
}

RowWindow LazyRowColumn::window() const {
    const int top = contentsMargins().top();
    if (!scroll_ || !scroll_->widget() || !scroll_->widget()->isAncestorOf(this))
        return lazyRowWindow(0, height() - top, rowHeight_, count(), 0);
    // The shown stretch of the scroll area's content, in the column's own coordinates.
    const int columnTop = mapTo(scroll_->widget(), QPoint(0, top)).y();
    const int visibleTop = scroll_->verticalScrollBar()->value() - columnTop;
    const int visibleHeight = scroll_->viewport()->height();
    // Half a screen each way: a scroll by a wheel step or a page finds its rows made.
    const int margin = std::max(visibleHeight / 2, 2 * rowHeight_);
    return lazyRowWindow(visibleTop, visibleHeight, rowHeight_, count(), margin);
}

QWidget* LazyRowColumn::makeRow(int index) {
    const Entry& entry = entries_[index];
    QWidget* row = entry.make();
    row->setParent(this);
    kept_[entry.key] = Kept{entry.item, row};
    ++made_;
    if (rowHeight_ == 0) {
        // Every row takes the first one's height: its preferred height from its font, within its bounds.
        rowHeight_ = std::clamp(row->sizeHint().height(), row->minimumHeight(), row->maximumHeight());
        rowHeight_ = std::max(rowHeight_, 1);
    }
    place(row, index);
    row->show();
    return row;
}

void LazyRowColumn::place(QWidget* row, int index) const {
    const QRect area = contentsRect();
    row->setGeometry(area.left(), area.top() + index * rowHeight_, area.width(), rowHeight_);
}

void LazyRowColumn::fill() {
    if (entries_.empty()) return;
    const RowWindow needed = window();
    for (int i = needed.first; i < needed.end; ++i)
        if (!kept_.count(entries_[i].key)) makeRow(i);
}

void LazyRowColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (const auto& [key, kept] : kept_) place(kept.row, indexOf_.at(key));
    fill();
}

void LazyRowColumn::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fill();
}

bool LazyRowColumn::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) fill();
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestovar::ui
