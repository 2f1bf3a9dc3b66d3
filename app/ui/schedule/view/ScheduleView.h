#pragma once
// The week as the document of the schedule's scroll view (a KVScrollView):
// shows the periods as item views and the layout's hour lines, making views
// only for what meets the visible rectangle and reusing those that leave it.
// It keeps one selection, tells a click from a drag (more than 2 points from a
// pressed period, 4 from empty space), turns a drag on a period's edge band
// into a resize and elsewhere into a move, keeps scrolling every 0.1 s while
// the pointer is held beyond the visible edge, and lets the keyboard reach
// every period (Tab and arrows; Return opens it, Escape clears the selection).
// What the user does goes to the delegate; the data source configures items.
// The week runs left to right in right-to-left languages too.
#include <QPointF>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/ui/frame/controls/views/KVScrollViewDelegate.h"
#include "app/ui/schedule/layout/EdgeBands.h"
#include "app/ui/schedule/layout/ScheduleElements.h"

class QScrollArea;

namespace kestovar {
class DispatchSourceTimer;
}

namespace kestovar::ui {

class HourMarkerView;
class ScheduledActivationView;
class ScheduleViewDataSourceProtocol;
class ScheduleViewDelegate;
class ScheduleViewLayout;

class ScheduleView : public QWidget, public KVScrollViewDelegate {
    Q_OBJECT
public:
    static constexpr double itemDragThreshold = 2.0;
    static constexpr double insertDragThreshold = 4.0;
    static constexpr double autoscrollInterval = 0.1;

    explicit ScheduleView(QWidget* parent = nullptr);
    ~ScheduleView() override;

    // None of the three is owned; clear them before they go.
    void setDataSource(ScheduleViewDataSourceProtocol* dataSource);
    ScheduleViewDataSourceProtocol* dataSource() const { return dataSource_; }
    void setDelegate(ScheduleViewDelegate* delegate) { delegate_ = delegate; }
    ScheduleViewDelegate* delegate() const { return delegate_; }
    void setScheduleLayout(ScheduleViewLayout* layout);
    ScheduleViewLayout* scheduleLayout() const { return layout_; }

    // Lays the visible elements out again; `invalidatingLayout` prepares the
    // layout even when the size did not change (a new zoom, palette or locale).
    void refresh(bool invalidatingLayout = false);
    // Recomputes and re-applies the frames and contents of those periods that are shown.
    void reloadItems(const std::set<int>& indexes);

    const std::set<int>& selectionSet() const { return selection_; }
    // Replaces the selection without telling the delegate (the pane prunes it after edits).
    void setSelectionSet(const std::set<int>& selection);
    void selectItem(int index);
    void deselectAll();

    // The item view of a period while it is shown.
    ScheduledActivationView* itemView(int index) const;
    std::vector<HourMarkerView*> decorationViews() const;
    const std::map<int, ScheduleViewLayoutAttributes>& visibleItemLayoutAttributes() const { return visibleItems_; }
    // The period under a point of the view, with its attributes.
    std::optional<std::pair<int, ScheduleViewLayoutAttributes>> itemHit(const QPointF& point) const;
    // The visible rectangle of the view in its own coordinates.
    QRectF visibleRect() const;
    // Scrolls the enclosing scroll view so the period's whole block shows.
    void ensureItemVisible(int index);

    bool isDragging() const { return dragging_; }
    bool autoscrollRunning() const { return autoscrollTimer_ != nullptr; }
    // Stops a drag's autoscroll (the pane, when it hides).
    void stopAutoscroll();

    // KVScrollViewDelegate: the week's ground follows the scroll view's size, palette and scale.
    void updateBackgroundLayer() override;
    void backgroundContentsScaleChanged(double scale) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QScrollArea* scrollArea() const;
    QWidget* viewport() const;
    ScheduledActivationView* makeItem(int index);
    void recycleItem(int index);
    // A screen reader pressed a shown period: selected and opened.
    void openItemView(ScheduledActivationView* item);
    HourMarkerView* makeDecoration(ElementIndex index);
    // The present time's line breaks where it crosses a period's start time.
    void giveWayToStartTimes();
    void recycleDecoration(ElementIndex index);
    void configureItem(int index, ScheduledActivationView* item);
    void sortSubviews();

    void press(const QPointF& point, Qt::MouseButton button, const QPoint& globalPosition);
    void dragTo(const QPointF& point);
    // Scrolls toward a pointer beyond the visible edge; true when it scrolled.
    bool autoscrollToward(const QPointF& viewportPoint);
    void startAutoscroll();
    void autoscrollFired();
    void updateHoverCursor(const QPointF& point);

    // Keyboard order: by column left to right, then by start, then by position.
    std::vector<int> keyboardOrder() const;
    bool moveKeyboardSelection(int step);
    bool moveKeyboardSelectionToNeighbourDay(int direction);
    void focusItem(int index);

    ScheduleViewDataSourceProtocol* dataSource_ = nullptr;
    ScheduleViewDelegate* delegate_ = nullptr;
    ScheduleViewLayout* layout_ = nullptr;
    bool needsSubviewSorting_ = false;

    std::map<int, ScheduledActivationView*> inUseItems_;
    std::vector<ScheduledActivationView*> recycledItems_;
    std::map<ElementIndex, HourMarkerView*> inUseDecorations_;
    std::vector<HourMarkerView*> recycledDecorations_;
    std::map<int, ScheduleViewLayoutAttributes> visibleItems_;
    std::map<ElementIndex, ScheduleViewLayoutAttributes> visibleDecorations_;
    std::set<int> selection_;

    std::optional<int> draggedIndex_;
    std::optional<QPointF> dragStartPoint_;
    std::optional<ItemEdge> dragArea_;    // the edge band under the pointer
    std::optional<ItemEdge> resizeArea_;  // the edge the current drag resizes; none: a move
    bool dragging_ = false;
    bool doubleClickPending_ = false;
    // Where the pointer was at the last drag event, in the viewport's coordinates
    // (which stay put as the content scrolls).
    std::optional<QPointF> lastDragViewportPoint_;
    std::shared_ptr<DispatchSourceTimer> autoscrollTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar::ui
