/*
 * Shows the week by painting the background itself and keeping child views only for the elements
 * the layout reports inside the visible rectangle. refresh() is the centre: it takes the layout's
 * attributes, makes or reuses views, recycles those no longer reported and restacks the rest;
 * scrolling, resizing and palette changes all lead there. Pointer and keyboard input changes the
 * selection here but reports edits to the delegate, which owns their effect on the periods. A
 * gesture starts in press(), runs through dragTo() and ends on release or when the view hides.
 * Nothing is laid out until a layout has been set.
 */
#include "app/ui/schedule/view/ScheduleView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/layout/ScheduleWeekdays.h"
#include "app/ui/schedule/view/HourMarkerView.h"
#include "app/ui/schedule/view/ScheduleViewDataSourceProtocol.h"
#include "app/ui/schedule/view/ScheduleViewDelegate.h"
#include "app/ui/schedule/view/ScheduledActivationView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/bundle/Localized.h"
#include "platform/log/Log.h"

namespace kestovar::ui {

namespace {

const Logger& scheduleViewLog() {
    // Built on first use and shared by all schedule views.
    static const Logger logger("ScheduleView");
    return logger;
}

double scheduleViewDistance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

ScheduleView::ScheduleView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);  // the resize cursor over an edge band
    // Qt no longer clears the area before paintEvent(), so whatever is not painted there keeps its
    // old pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The week is a timetable laid out left to right in every language: its
    // columns, hit testing, the header's names and the arrow keys all agree on
    // one direction, instead of the names alone following a mirrored locale.
    setLayoutDirection(Qt::LeftToRight);
    setAccessibleName(QString::fromStdString(localized("Schedule", "Accessibility name of the weekly schedule")));
    // The parent is normally the scroll area's viewport, whose resizing must lead to a new layout
    // width. event() moves the filter along when the parent changes.
    if (parent) parent->installEventFilter(this);
}

ScheduleView::~ScheduleView() {
    *alive_ = false;
    // The timer's handler holds its own share of alive_, so a late call finds false there instead
    // of touching a destroyed view.
    stopAutoscroll();
}

// Stores the pointer only; the items follow at the next refresh() or reloadItems().
void ScheduleView::setDataSource(ScheduleViewDataSourceProtocol* dataSource) { dataSource_ = dataSource; }

// Setting a layout does not lay anything out: call refresh() afterwards. Clearing it takes effect
// here, because refresh() returns early without a layout.
void ScheduleView::setScheduleLayout(ScheduleViewLayout* layout) {
    layout_ = layout;
    if (!layout_) {
        // Without a layout nothing shows.
        for (auto& [index, item] : std::map(inUseItems_)) recycleItem(index);
        // Both loops walk a copy of the map, since recycling erases the entry from the original.
        for (auto& [index, view] : std::map(inUseDecorations_)) recycleDecoration(index);
        visibleItems_.clear();
        visibleDecorations_.clear();
    }
}

QScrollArea* ScheduleView::scrollArea() const {
    QWidget* port = parentWidget();
    // A scroll area parents its viewport and the viewport parents this widget, so the area is the
    // grandparent. Elsewhere the result is null and callers do without scrolling.
    return port ? qobject_cast<QScrollArea*>(port->parentWidget()) : nullptr;
}

QWidget* ScheduleView::viewport() const {
    QScrollArea* area = scrollArea();
    return area ? area->viewport() : nullptr;
}

QRectF ScheduleView::visibleRect() const {
    // Scrolling moves this widget to a negative position. At (0, -300) in a viewport of 800 by
    // 600, the visible rectangle is (0, 300) with that size, then cut to the widget's bounds.
    if (QWidget* port = viewport()) return QRectF(QPointF(-pos()), QSizeF(port->size())).intersected(QRectF(rect()));
    return QRectF(rect());
}

// Brings the child views in line with the layout and the scroll position. The layout is prepared
// again only when a size changed or the caller demands it; the views are matched and configured on
// every call.
void ScheduleView::refresh(bool invalidatingLayout) {
    if (!layout_) return;
    QWidget* port = viewport();
    const int width = port ? port->width() : this->width();
    // Two checks: this widget's own size against the one last laid out, and the layout's content
    // width against the viewport's width.
    const bool sizeChanged = layout_->oldBounds.size() != QSizeF(size()) || layout_->contentSize().width() != width;
    if (sizeChanged || invalidatingLayout) {
        layout_->prepare(QSizeF(width, layout_->documentHeight()), ScheduleColors::fromPalette(palette()));
        // Rounded up so that the last fraction of the height stays inside: 1200.4 gives 1201.
        const QSize documentSize(width, static_cast<int>(std::ceil(layout_->documentHeight())));
        if (size() != documentSize) resize(documentSize);
        // Taken after the resize, so the next call compares with the final size and does not
        // prepare again without need.
        layout_->oldBounds = QRectF(rect());
        update();
    }

    const auto all = layout_->attributesForElements(visibleRect());
    // Both stale sets start with everything shown so far and lose each element the layout reports
    // again. With items 3, 4 and 5 shown and 4, 5 and 6 reported, 3 is left over and recycled.
    std::set<int> staleItems;
    for (const auto& [index, a] : visibleItems_) staleItems.insert(index);
    std::set<ElementIndex> staleDecorations;
    for (const auto& [index, a] : visibleDecorations_) staleDecorations.insert(index);

    for (const auto& a : all) {
        if (!a.index) continue;
        if (a.category == ElementCategory::item) {
            const int index = a.index->item;
            // The layout may still report an index the data source no longer has; no view is made
            // for it.
            if (dataSource_ && index < dataSource_->periodCount()) {
                // Fresh attributes are applied every time: colours, locale and texts follow.
                ScheduledActivationView* item = makeItem(index);
                configureItem(index, item);
                item->apply(a);
            }
            if (auto found = inUseItems_.find(index); found != inUseItems_.end())
                found->second->setSelected(selection_.count(index) > 0);
            staleItems.erase(index);
            visibleItems_[index] = a;
        } else {
            if (!a.kind) continue;
            if (HourMarkerView* view = makeDecoration(*a.index)) view->apply(a);
            staleDecorations.erase(*a.index);
            visibleDecorations_[*a.index] = a;
        }
    }
    for (int index : staleItems) {
        // An index can be in visibleItems_ without a view, when it was past the data source's
        // count. recycleItem() would log that as an error.
        if (inUseItems_.count(index)) recycleItem(index);
        visibleItems_.erase(index);
    }
    for (const auto& index : staleDecorations) {
        recycleDecoration(index);
        visibleDecorations_.erase(index);
    }
    // Needs the final geometry of items and markers, so it comes after every apply() and after the
    // stale views are gone.
    giveWayToStartTimes();
    // Making and recycling views only sets this flag, so a pass that changes many of them restacks
    // once.
    if (needsSubviewSorting_) {
        needsSubviewSorting_ = false;
        sortSubviews();
    }
}

void ScheduleView::giveWayToStartTimes() {
    // Hour lines never break (a view reused from the present's line keeps no gaps).
    for (const auto& [index, view] : inUseDecorations_)
        if (index != ElementIndex::currentTime()) view->setLineGaps({});
    const auto found = inUseDecorations_.find(ElementIndex::currentTime());
    if (found == inUseDecorations_.end()) return;
    HourMarkerView* marker = found->second;
    // The line's height in this view's coordinates, to compare with the title bands, which are
    // translated the same way.
    const double y = marker->y() + marker->lineY();
    std::vector<std::pair<double, double>> gaps;
    for (const auto& [index, item] : inUseItems_) {
        if (item->isHidden()) continue;
        const QRectF band = item->titleBand().translated(item->pos());
        if (band.isEmpty() || y < band.top() || y > band.bottom()) continue;
        // Back to the marker's own x: a band from 210 to 260 with the marker at 10 becomes the gap
        // 200 to 250.
        gaps.emplace_back(band.left() - marker->x(), band.right() - marker->x());
    }
    marker->setLineGaps(std::move(gaps));
}

// Updates the given items in place without a full refresh. Indexes that are not visible are
// skipped, nothing is recycled, and the layout is not prepared again, so a change in the number of
// periods or in the size needs refresh().
void ScheduleView::reloadItems(const std::set<int>& indexes) {
    if (!layout_ || !dataSource_) return;
    for (int index : indexes) {
        if (!visibleItems_.count(index)) continue;
        const ActivationPeriod* period = dataSource_->periodAt(index);
        if (!period) continue;
        const auto a = layout_->attributesForItem(*period, index);
        visibleItems_[index] = a;
        ScheduledActivationView* item = makeItem(index);
        configureItem(index, item);
        item->apply(a);
    }
    giveWayToStartTimes();
    if (needsSubviewSorting_) {
        needsSubviewSorting_ = false;
        sortSubviews();
    }
}

void ScheduleView::configureItem(int index, ScheduledActivationView* item) {
    if (!dataSource_ || index < 0 || index >= dataSource_->periodCount()) return;
    item->configure(dataSource_->itemConfiguration(index));
    const ActivationPeriod* period = dataSource_->periodAt(index);
    // 0 stands for no known day.
    item->setDayOfWeek(period ? period->dayOfWeek : 0);
}

// Returns the view already showing this index, else one from the pool, else a new one. The caller
// must configure it and apply attributes, because a pooled view still carries its previous period.
ScheduledActivationView* ScheduleView::makeItem(int index) {
    if (auto found = inUseItems_.find(index); found != inUseItems_.end()) return found->second;
    ScheduledActivationView* item = nullptr;
    if (!recycledItems_.empty()) {
        item = recycledItems_.back();
        recycledItems_.pop_back();
    } else {
        item = new ScheduledActivationView(this);
        // The handler captures the view, not the index: a pooled view later shows other periods,
        // and openItemView() looks up which one it shows at the time of the press.
        item->setPressHandler([this, item] { openItemView(item); });
    }
    inUseItems_[index] = item;
    // Clears the mark left by the previous period; refresh() then sets it from selection_.
    item->setSelected(false);
    item->show();
    needsSubviewSorting_ = true;
    return item;
}

void ScheduleView::openItemView(ScheduledActivationView* item) {
    for (const auto& [index, shown] : inUseItems_) {
        if (shown != item) continue;
        // Selecting again would first report a cleared selection to the delegate, so an item
        // already selected is left alone.
        if (!selection_.count(index)) selectItem(index);
        if (delegate_) delegate_->scheduleViewDidDoubleClickItem(*this, index, item);
        return;
    }
}

void ScheduleView::recycleItem(int index) {
    auto found = inUseItems_.find(index);
    if (found == inUseItems_.end()) {
        scheduleViewLog().error("Unable to recycle item [0, {}]", index);
        return;
    }
    ScheduledActivationView* item = found->second;
    inUseItems_.erase(found);
    // Focus stays in the schedule when its period scrolls out of sight.
    if (item->hasFocus()) setFocus(Qt::OtherFocusReason);
    // Hidden only after the focus has moved, since Qt passes on the focus of a widget being
    // hidden. The reason given above is not a tab reason, so event() does not take it for tabbing
    // in and move the selection.
    item->hide();
    recycledItems_.push_back(item);
    needsSubviewSorting_ = true;
}

// Pools markers as makeItem() pools items, with no press handler because markers let the mouse
// through.
HourMarkerView* ScheduleView::makeDecoration(ElementIndex index) {
    if (auto found = inUseDecorations_.find(index); found != inUseDecorations_.end()) return found->second;
    HourMarkerView* view = nullptr;
    if (!recycledDecorations_.empty()) {
        view = recycledDecorations_.back();
        recycledDecorations_.pop_back();
    } else {
        view = new HourMarkerView(this);
    }
    inUseDecorations_[index] = view;
    view->show();
    needsSubviewSorting_ = true;
    return view;
}

void ScheduleView::recycleDecoration(ElementIndex index) {
    auto found = inUseDecorations_.find(index);
    if (found == inUseDecorations_.end()) {
        scheduleViewLog().error("Unable to recycle decoration [{}, {}]", index.section, index.item);
        return;
    }
    found->second->hide();
    recycledDecorations_.push_back(found->second);
    // Erased last, because the iterator is still needed to hide the view and put it into the pool.
    inUseDecorations_.erase(found);
    needsSubviewSorting_ = true;
}

void ScheduleView::sortSubviews() {
    std::vector<OrderableView*> views;
    // Pooled views stay children but are hidden, and drop out here. isVisibleTo() asks about
    // visibility relative to this widget, so the stacking is also right before the schedule itself
    // is on screen.
    for (QObject* child : children())
        if (auto* view = qobject_cast<OrderableView*>(child); view && view->isVisibleTo(this)) views.push_back(view);
    OrderableView::stackByZOrder(views);
}

ScheduledActivationView* ScheduleView::itemView(int index) const {
    auto found = inUseItems_.find(index);
    return found == inUseItems_.end() ? nullptr : found->second;
}

std::vector<HourMarkerView*> ScheduleView::decorationViews() const {
    std::vector<HourMarkerView*> views;
    for (const auto& [index, view] : inUseDecorations_) views.push_back(view);
    return views;
}

// Tests the layout's frames of the visible items, not the child widgets; the point is in this
// view's coordinates.
std::optional<std::pair<int, ScheduleViewLayoutAttributes>> ScheduleView::itemHit(const QPointF& point) const {
    std::optional<std::pair<int, ScheduleViewLayoutAttributes>> hit;
    for (const auto& [index, a] : visibleItems_) {
        if (!a.frame.contains(point)) continue;
        // Where blocks overlap (a sliver over a period), the one drawn on top wins.
        if (!hit || a.zIndex > hit->second.zIndex) hit = std::make_pair(index, a);
    }
    return hit;
}

void ScheduleView::setSelectionSet(const std::set<int>& selection) {
    selection_.clear();
    // At most one item is selected: of a set holding 3, 5 and 7 only 3, the smallest, is kept.
    // Unlike selectItem(), this tells the delegate nothing.
    if (!selection.empty()) selection_.insert(*selection.begin());
    for (const auto& [index, item] : inUseItems_) item->setSelected(selection_.count(index) > 0);
}

void ScheduleView::deselectAll() {
    for (int index : selection_)
        if (auto* item = itemView(index)) item->setSelected(false);
    // Emptied before the delegate is called, so it finds the selection already gone.
    selection_.clear();
    if (delegate_) delegate_->scheduleViewDidClearSelection(*this);
}

// The delegate hears of a cleared selection first and then of the new one, even when the same item
// is selected again.
void ScheduleView::selectItem(int index) {
    deselectAll();
    selection_.insert(index);
    if (auto* item = itemView(index)) item->setSelected(true);
    const auto visible = visibleItems_.find(index);
    // Known only for items in the visible rectangle; others are reported as not floating.
    const bool floating = visible != visibleItems_.end() && visible->second.isFloating;
    if (delegate_) delegate_->scheduleViewDidSelectItem(*this, index, floating);
}

void ScheduleView::ensureItemVisible(int index) {
    QScrollArea* area = scrollArea();
    if (!area || !layout_ || !dataSource_) return;
    const ActivationPeriod* period = dataSource_->periodAt(index);
    if (!period) return;
    // Computed by the layout, so it also works for a period that is out of sight and has no view.
    const QRectF frame = layout_->attributesForItem(*period, index).frame;
    // The margins are measured from the frame's centre, and half the viewport is the most that can
    // fit. A frame 900 high in a viewport of 600 would ask for at least 450 and gets 300, which
    // centres it.
    const int half = area->viewport()->height() / 2;
    area->ensureVisible(static_cast<int>(frame.center().x()), static_cast<int>(frame.center().y()),
                        static_cast<int>(frame.width() / 2),
                        std::min(static_cast<int>(frame.height() / 2 + ScheduleViewLayout::floatingItemsSize), half));
}

// Pointer

void ScheduleView::mousePressEvent(QMouseEvent* event) {
    press(event->position(), event->button(), event->globalPosition().toPoint());
    event->accept();
}

void ScheduleView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: acted on at its release.
    if (event->button() == Qt::LeftButton) {
        // Qt delivers a double click as press, release, double click, release. The first release
        // has ended the gesture, so this event has to start the second one itself.
        if (!dragStartPoint_) press(event->position(), event->button(), event->globalPosition().toPoint());
        // Set after press(), which clears it.
        doubleClickPending_ = true;
    }
    event->accept();
}

// Starts a gesture or opens a context menu. The right button selects or deselects first, so the
// menu matches what is shown as selected, and it begins no drag.
void ScheduleView::press(const QPointF& point, Qt::MouseButton button, const QPoint& globalPosition) {
    const auto hit = itemHit(point);
    if (button == Qt::RightButton) {
        if (hit) {
            selectItem(hit->first);
            if (delegate_) delegate_->scheduleViewShowContextMenuForItem(*this, hit->first, globalPosition);
        } else {
            deselectAll();
            if (delegate_) delegate_->scheduleViewShowBackgroundContextMenu(*this, point, globalPosition);
        }
        return;
    }
    if (button != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    dragStartPoint_ = point;
    dragging_ = false;
    doubleClickPending_ = false;
    if (hit) {
        selectItem(hit->first);
        // Set at the press, before any movement; dragging_ tells whether the threshold has been
        // passed.
        draggedIndex_ = hit->first;
        // A press in an edge band resizes that edge; elsewhere the period moves.
        dragArea_ = edgeBandAt(hit->second.frame, point);
        resizeArea_ = dragArea_;
    } else {
        deselectAll();
        // With no item under the press, a long enough drag asks the delegate to insert one.
        draggedIndex_.reset();
        resizeArea_.reset();
    }
}

void ScheduleView::mouseMoveEvent(QMouseEvent* event) {
    // Either no left button is held or the press did not start here: the pointer only hovers.
    if (!(event->buttons() & Qt::LeftButton) || !dragStartPoint_) {
        updateHoverCursor(event->position());
        return;
    }
    // Kept in viewport coordinates, which stay put while the content scrolls, so that the timer
    // can work out the new content position from it.
    if (QWidget* port = viewport()) lastDragViewportPoint_ = mapTo(port, event->position());
    else lastDragViewportPoint_ = event->position();
    dragTo(event->position());
}

void ScheduleView::updateHoverCursor(const QPointF& point) {
    const auto hit = itemHit(point);
    // Only the cursor is decided here. The edge a drag resizes is fixed in resizeArea_ at the
    // press and does not change as the pointer moves.
    dragArea_ = hit ? edgeBandAt(hit->second.frame, point) : std::nullopt;
    if (dragArea_) setCursor(Qt::SizeVerCursor);
    else if (!dragging_) setCursor(Qt::ArrowCursor);
}

// Works in two phases. Until a threshold is passed it only decides what the gesture is: moving or
// resizing the pressed item, or inserting a new one. Once dragging_ is set, each call scrolls if
// needed and reports the translation. The call that crosses the threshold returns without a
// translation; the next move or timer tick delivers it.
void ScheduleView::dragTo(const QPointF& eventPoint) {
    if (!dragStartPoint_) return;
    if (!dragging_) {
        const double distance = scheduleViewDistance(eventPoint, *dragStartPoint_);
        if (draggedIndex_ && distance > itemDragThreshold) {
            if (delegate_) delegate_->scheduleViewWillBeginDraggingItem(*this, *draggedIndex_, *dragStartPoint_);
            dragging_ = true;
            startAutoscroll();
        } else if (!draggedIndex_ && distance > insertDragThreshold) {
            draggedIndex_ = delegate_ ? delegate_->scheduleViewInsertItemByDragging(*this, *dragStartPoint_) : std::nullopt;
            if (draggedIndex_) {
                // The new period grows with the pointer.
                resizeArea_ = ItemEdge::bottom;
                selectItem(*draggedIndex_);
            }
            // Set even when the delegate declined to insert, so it is not asked again on each
            // move; the drag then only scrolls.
            dragging_ = true;
            startAutoscroll();
        }
        return;
    }
    QPointF point = eventPoint;
    if (lastDragViewportPoint_ && autoscrollToward(*lastDragViewportPoint_)) {
        // The content moved under the pointer: the same place on screen is a later time.
        if (QWidget* port = viewport()) point = mapFrom(port, *lastDragViewportPoint_);
    }
    if (!draggedIndex_ || !delegate_) return;
    // The whole way from the press, not the step since the last event. Pressed at y 200 and now at
    // 260 gives 60; if the content then scrolls by 20 under a resting pointer, the next report is
    // 80.
    const QPointF translation = point - *dragStartPoint_;
    if (resizeArea_) delegate_->scheduleViewResizeItem(*this, *draggedIndex_, *resizeArea_, translation);
    else delegate_->scheduleViewDragItem(*this, *draggedIndex_, translation);
}

// Scrolls by as much as the pointer lies outside the viewport, so farther out is faster. Returns
// whether a scroll bar really moved.
bool ScheduleView::autoscrollToward(const QPointF& viewportPoint) {
    QScrollArea* area = scrollArea();
    if (!area) return false;
    const QSize port = area->viewport()->size();
    bool scrolled = false;
    auto step = [&](QScrollBar* bar, double position, int extent) {
        double delta = 0;
        if (position < 0) delta = position;
        else if (position > extent) delta = position - extent;
        if (delta == 0 || !bar) return;
        const int before = bar->value();
        // Rounded away from zero so that a fraction still scrolls: with a height of 600, a pointer
        // at 612.3 is 12.3 outside and scrolls by 13, and one at -0.4 scrolls by -1.
        bar->setValue(before + static_cast<int>(delta < 0 ? std::floor(delta) : std::ceil(delta)));
        // The bar limits the value to its range, so at either end it stays put and the caller
        // keeps its original point.
        scrolled = scrolled || bar->value() != before;
    };
    step(area->verticalScrollBar(), viewportPoint.y(), port.height());
    step(area->horizontalScrollBar(), viewportPoint.x(), port.width());
    return scrolled;
}

// A pointer resting outside the viewport sends no move events; the timer keeps the drag and the
// scrolling going meanwhile.
void ScheduleView::startAutoscroll() {
    if (autoscrollTimer_) return;
    auto main = DispatchQueue::main();
    autoscrollTimer_ = DispatchSourceTimer::make(main);
    autoscrollTimer_->schedule(main->clock()->after(autoscrollInterval), autoscrollInterval);
    // A fire already queued may run after this view went: it checks first.
    autoscrollTimer_->setEventHandler([this, alive = alive_] {
        if (*alive) autoscrollFired();
    });
    autoscrollTimer_->resume();
}

void ScheduleView::autoscrollFired() {
    if (!dragging_ || !lastDragViewportPoint_) return;
    QWidget* port = viewport();
    // Replays the last pointer position against the content as it is scrolled now.
    dragTo(port ? mapFrom(port, *lastDragViewportPoint_) : *lastDragViewportPoint_);
}

// May be called when no timer runs, as the destructor and hideEvent() do.
void ScheduleView::stopAutoscroll() {
    if (!autoscrollTimer_) return;
    autoscrollTimer_->cancel();
    autoscrollTimer_.reset();
}

void ScheduleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Copied because the gesture's state is cleared before the delegate is called; whatever the
    // delegate triggers then finds no drag in progress.
    const std::optional<int> released = draggedIndex_;
    stopAutoscroll();
    draggedIndex_.reset();
    dragStartPoint_.reset();
    lastDragViewportPoint_.reset();
    dragging_ = false;
    resizeArea_.reset();
    setCursor(Qt::ArrowCursor);
    // Also sent after a plain click on an item, since draggedIndex_ is set at the press, so the
    // delegate can get it without a preceding start of a drag.
    if (released && delegate_) delegate_->scheduleViewDidEndDraggingItem(*this, *released);
    if (doubleClickPending_) {
        doubleClickPending_ = false;
        // Looked up afresh at the release point, after the end of the drag has been reported.
        const auto hit = itemHit(event->position());
        if (hit && itemView(hit->first)) {
            if (delegate_) delegate_->scheduleViewDidDoubleClickItem(*this, hit->first, itemView(hit->first));
        } else if (delegate_) {
            delegate_->scheduleViewDidDoubleClickAt(*this, event->position());
        }
    }
    event->accept();
}

// Keyboard

std::vector<int> ScheduleView::keyboardOrder() const {
    std::vector<int> order;
    if (!dataSource_) return order;
    const int first = layout_ ? layout_->firstWeekday() : 1;
    // Indexes without a period are left out here, which is what lets the comparison below
    // dereference periodAt() directly.
    for (int i = 0; i < dataSource_->periodCount(); ++i)
        if (dataSource_->periodAt(i)) order.push_back(i);
    // Day column first, then start time: 22:00 in column 0 comes before 06:00 in column 1. Equal
    // starts keep the order of their indexes.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const ActivationPeriod& pa = *dataSource_->periodAt(a);
        const ActivationPeriod& pb = *dataSource_->periodAt(b);
        const int ca = columnOfWeekday(pa.dayOfWeek, first), cb = columnOfWeekday(pb.dayOfWeek, first);
        if (ca != cb) return ca < cb;
        return pa.startTime < pb.startTime;
    });
    return order;
}

// The order matters: scrolling brings the period into the visible rectangle, refresh() then makes
// its view, and only then is there something to focus.
void ScheduleView::focusItem(int index) {
    selectItem(index);
    ensureItemVisible(index);
    refresh();
    if (auto* item = itemView(index)) item->setFocus(Qt::TabFocusReason);
}

// Moves by a step through keyboardOrder(). False means there was nowhere to go, which lets
// focusNextPrevChild() leave the schedule.
bool ScheduleView::moveKeyboardSelection(int step) {
    const auto order = keyboardOrder();
    if (order.empty()) return false;
    int position = -1;
    if (!selection_.empty()) {
        const auto found = std::find(order.begin(), order.end(), *selection_.begin());
        if (found != order.end()) position = static_cast<int>(found - order.begin());
    }
    // In the order 4, 1, 3 with 1 selected, a step of +1 goes from position 1 to 2 and focuses
    // index 3. Without a usable selection, a forward step starts at the first period and a
    // backward one at the last.
    const int next = position < 0 ? (step > 0 ? 0 : static_cast<int>(order.size()) - 1) : position + step;
    if (next < 0 || next >= static_cast<int>(order.size())) return false;
    focusItem(order[next]);
    return true;
}

bool ScheduleView::moveKeyboardSelectionToNeighbourDay(int direction) {
    if (!dataSource_) return false;
    // With no selected period to measure from, left and right act as up and down.
    if (selection_.empty()) return moveKeyboardSelection(direction);
    const ActivationPeriod* current = dataSource_->periodAt(*selection_.begin());
    if (!current) return moveKeyboardSelection(direction);
    const int first = layout_ ? layout_->firstWeekday() : 1;
    const int column = columnOfWeekday(current->dayOfWeek, first);
    // The nearest column that has periods, then the period there nearest in time.
    for (int target = column + direction; target >= 0 && target < 7; target += direction) {
        std::optional<int> best;
        for (int i = 0; i < dataSource_->periodCount(); ++i) {
            const ActivationPeriod* p = dataSource_->periodAt(i);
            if (!p || columnOfWeekday(p->dayOfWeek, first) != target) continue;
            // Strictly nearer only, so a tie keeps the lower index: from 09:00, periods at 08:00
            // and 10:00 are equally near and the first one found stays.
            if (!best || std::abs(p->startTime - current->startTime) <
                             std::abs(dataSource_->periodAt(*best)->startTime - current->startTime))
                best = i;
        }
        if (best) {
            focusItem(*best);
            return true;
        }
    }
    return false;
}

void ScheduleView::keyPressEvent(QKeyEvent* event) {
    // Shift is not in this list, so an arrow key with Shift still moves the selection.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();  // the pane's commands
        return;
    }
    bool handled = true;
    switch (event->key()) {
    case Qt::Key_Down: handled = moveKeyboardSelection(+1); break;
    case Qt::Key_Up: handled = moveKeyboardSelection(-1); break;
    // The arrow goes to the column on its side of the screen.
    case Qt::Key_Right: handled = moveKeyboardSelectionToNeighbourDay(+1); break;
    case Qt::Key_Left: handled = moveKeyboardSelectionToNeighbourDay(-1); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!selection_.empty() && delegate_) {
            const int index = *selection_.begin();
            ensureItemVisible(index);
            // Makes the view for an item that was scrolled out of sight, since the delegate is
            // handed that view.
            refresh();
            delegate_->scheduleViewDidDoubleClickItem(*this, index, itemView(index));
        } else {
            handled = false;
        }
        break;
    case Qt::Key_Escape:
        // With nothing selected, Escape is passed on to the parent widget.
        if (!selection_.empty()) deselectAll();
        else handled = false;
        break;
    default: handled = false;
    }
    if (handled) event->accept();
    else event->ignore();
}

bool ScheduleView::focusNextPrevChild(bool next) {
    // Tab and Shift+Tab walk the periods in the same order as the down and up arrows.
    if (moveKeyboardSelection(next ? +1 : -1)) return true;
    // Past the last period (or before the first): on to the next control. From
    // the view itself, so the chain does not start inside an item.
    QWidget* focused = focusWidget();
    if (focused && focused != this) setFocus(Qt::OtherFocusReason);
    return QWidget::focusNextPrevChild(next);
}

bool ScheduleView::event(QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Tabbing into the schedule lands on its first (or, backwards, last) period.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            // The base class handles the focus first, because focusItem() below passes it on to an
            // item.
            const bool handled = QWidget::event(event);
            // Coming back to the schedule returns to the selected period, provided its index is
            // still below the count.
            if (!selection_.empty() && dataSource_ && *selection_.begin() < dataSource_->periodCount())
                focusItem(*selection_.begin());
            else
                moveKeyboardSelection(reason == Qt::TabFocusReason ? +1 : -1);
            return handled;
        }
    }
    // At this moment parentWidget() is still the old parent, so its filter can be removed; after
    // the change it is the new one.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget()) parentWidget()->removeEventFilter(this);
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        // The keyboard goes to the schedule and its periods, not to the scroll view around them.
        // Its vertical scroll bar stays on the right, where the week header leaves room for it.
        if (QScrollArea* area = scrollArea()) {
            area->setFocusPolicy(Qt::NoFocus);
            area->setLayoutDirection(Qt::LeftToRight);
        }
    }
    return QWidget::event(event);
}

bool ScheduleView::eventFilter(QObject* watched, QEvent* event) {
    // A new viewport size means a new width for the layout. The event itself goes on to the parent
    // as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) refresh();
    return QWidget::eventFilter(watched, event);
}

void ScheduleView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    refresh();  // scrolled: other elements meet the visible rectangle
}

void ScheduleView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The layout receives its colours in prepare(), so a plain refresh() at an unchanged size
    // would keep the old ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange ||
        event->type() == QEvent::StyleChange)
        refresh(true);
}

void ScheduleView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A drag does not outlive the view's showing: no autoscroll runs on a hidden view, and the
    // delegate ends the gesture as on a release (the next drag is an edit of its own).
    const std::optional<int> ended = dragging_ ? draggedIndex_ : std::nullopt;
    stopAutoscroll();
    dragging_ = false;
    draggedIndex_.reset();
    dragStartPoint_.reset();
    lastDragViewportPoint_.reset();
    resizeArea_.reset();
    // Reported only for a drag past its threshold; a press that had not moved far enough ends
    // silently here, unlike on release.
    if (ended && delegate_) delegate_->scheduleViewDidEndDraggingItem(*this, *ended);
}

void ScheduleView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    dragArea_.reset();
    // During a drag the pointer may well leave the view, and the cursor stays as it is until the
    // release.
    if (!dragging_) setCursor(Qt::ArrowCursor);
}

void ScheduleView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!layout_) {
        // The area has to be filled even without a layout, as Qt does not clear it for this
        // widget.
        painter.fillRect(event->rect(), palette().color(QPalette::Base));
        return;
    }
    layout_->paintBackground(painter, QRectF(event->rect()), devicePixelRatioF());
}

void ScheduleView::updateBackgroundLayer() {
    refresh(true);
    // refresh() returns early without a layout, so the repaint is requested here in any case.
    update();
}

// The pixel ratio is read anew at each paint, so a repaint is enough and the new scale itself is
// not needed.
void ScheduleView::backgroundContentsScaleChanged(double) { update(); }

}  // namespace kestovar::ui
