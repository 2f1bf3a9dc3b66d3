#pragma once
// What the schedule view reports of the user's actions. Periods are named by
// their position in the data source's list; points are in the view's own
// coordinates; translations are measured from the press, in those coordinates.
#include <QPoint>
#include <QPointF>
#include <optional>

#include "app/ui/schedule/layout/EdgeBands.h"

class QWidget;

namespace kestovar::ui {

class ScheduleView;

class ScheduleViewDelegate {
public:
    virtual ~ScheduleViewDelegate() = default;

    virtual void scheduleViewDidClearSelection(ScheduleView& view) = 0;
    virtual void scheduleViewDidSelectItem(ScheduleView& view, int index, bool isFloating) = 0;
    virtual void scheduleViewShowContextMenuForItem(ScheduleView& view, int index, const QPoint& globalPosition) = 0;
    virtual void scheduleViewShowBackgroundContextMenu(ScheduleView& view, const QPointF& point,
                                                       const QPoint& globalPosition) = 0;
    // A press on a period turned into a drag.
    virtual void scheduleViewWillBeginDraggingItem(ScheduleView& view, int index, const QPointF& from) = 0;
    // A press on empty space turned into a drag: the new period's position, or none.
    virtual std::optional<int> scheduleViewInsertItemByDragging(ScheduleView& view, const QPointF& from) = 0;
    virtual void scheduleViewDragItem(ScheduleView& view, int index, const QPointF& translation) = 0;
    virtual void scheduleViewResizeItem(ScheduleView& view, int index, ItemEdge edge, const QPointF& translation) = 0;
    // The button went up while a period was pressed (after a plain click too).
    virtual void scheduleViewDidEndDraggingItem(ScheduleView& view, int index) = 0;
    // A double click (or Return) on a period: its view, to show the details next to it.
    virtual void scheduleViewDidDoubleClickItem(ScheduleView& view, int index, QWidget* itemView) = 0;
    virtual void scheduleViewDidDoubleClickAt(ScheduleView& view, const QPointF& point) = 0;
};

}  // namespace kestovar::ui
