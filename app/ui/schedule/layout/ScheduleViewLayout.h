#pragma once
// The geometry of the week: seven day columns right of an hours column, the
// time of day running down from midnight. Turns periods into frames, finds
// the elements that meet a rectangle (with thin floating slivers for each
// day's nearest periods out of sight), places the hour lines, thinned out when
// hours get short, and the line of the present time, and paints the week's
// ground. Times are wall-clock seconds after midnight: 02:30 is drawn at
// 02:30 on every day, the days the clocks change included.
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/profiles/ActivationPeriod.h"
#include "app/ui/schedule/layout/ScheduleColors.h"
#include "app/ui/schedule/layout/ScheduleElements.h"
#include "app/ui/schedule/layout/ScheduleLayoutSource.h"

class QPainter;

namespace kestovar {
class Clock;
}

namespace kestovar::ui {

class ScheduleViewLayout {
public:
    static constexpr double topMargin = 20;
    static constexpr double bottomMargin = 20;
    static constexpr double hourHeight = 55;
    static constexpr double hoursMargin = 55;
    static constexpr double hoursMarkerHeight = 10;
    static constexpr double headerHeight = 40;
    static constexpr double floatingItemsSize = 6;
    static constexpr double verticalSeparatorWidth = 0.5;
    static constexpr double hourDecimationThreshold = 37;
    static constexpr int hourDecimationFactorLimit = 6;
    static constexpr double dayLength = 86400;
    // A zoom of 0 or less (or none at all) would make the day 0 points high.
    static constexpr double minimumZoomLevel = 0.1;
    // A view no wider than the hours column still gets columns of one point.
    static constexpr double minimumColumnsWidth = 7;

    // The calendar gives the first weekday, today and the time of day; the clock
    // the present moment (the process clock when none is given).
    explicit ScheduleViewLayout(std::shared_ptr<const Calendar> calendar = sharedCalendar(),
                                std::shared_ptr<Clock> clock = nullptr);

    // Not owned; clear it before it goes.
    void setDataSource(const ScheduleLayoutSource* source) { dataSource_ = source; }
    const ScheduleLayoutSource* dataSource() const { return dataSource_; }

    void setZoomLevel(double zoom);
    double zoomLevel() const { return zoomLevel_; }
    bool keepClosestUnreachableItemsFloating = true;
    // How much of the visible rectangle's top a week header floating over the
    // view covers (headerHeight): periods behind it float below it. 0, as
    // where the header is laid out above the scroll view.
    double coveredTop = 0;

    // Sizes, hour thinning and colours for a view of this size.
    void prepare(const QSizeF& viewSize, const ScheduleColors& colors);
    const ScheduleColors& colors() const { return colors_; }

    QSizeF contentSize() const { return contentSize_; }
    double contentHeight() const { return contentHeight_; }
    // The height of the whole document: the day and both margins.
    double documentHeight() const { return contentHeight_ + topMargin + bottomMargin; }
    double dayWidth() const { return dayWidth_; }
    int hourDecimationFactor() const { return hourDecimationFactor_; }
    // The time that one hour marker's height covers.
    double hourMarkerHeightTimeInterval() const { return hourMarkerHeightTimeInterval_; }
    // The time of day at the last elements pass.
    double now() const { return now_; }
    int firstWeekday() const;

    // Time of day (clamped to the day) to y, and back.
    double yForTime(double seconds) const;
    double timeAtY(double y) const;
    double xOfColumn(int column) const;
    // The weekday under x: the first column for the hours margin, the last at or past the right edge.
    int dayOfWeekAtX(double x) const;

    ScheduleViewLayoutAttributes attributesForItem(const ActivationPeriod& period, int index) const;
    std::vector<ScheduleViewLayoutAttributes> attributesForElements(const QRectF& rect);
    std::optional<ScheduleViewLayoutAttributes> attributesForDecoration(const QString& kind, ElementIndex index) const;

    // The wall-clock time of day (hours, minutes and seconds as a clock on the wall
    // shows them, not the time elapsed since midnight) and the weekday of a moment.
    struct WallTime {
        double timeOfDay = 0;
        int weekday = 1;
    };
    static WallTime wallTime(Date date, const Calendar& calendar);

    // The week's ground: weekend columns and day separators, for a view of this
    // size at this device pixel ratio (separators fall on whole device pixels).
    void paintBackground(QPainter& painter, const QRectF& bounds, double scale) const;

    // The view's size at its last re-preparation; kept by the view.
    QRectF oldBounds;

private:
    double columnsWidth() const;
    WallTime currentWallTime() const;

    std::shared_ptr<const Calendar> calendar_;
    std::shared_ptr<Clock> clock_;
    const ScheduleLayoutSource* dataSource_ = nullptr;
    double zoomLevel_ = 1.0;
    QSizeF contentSize_;
    double contentHeight_ = 0;
    double dayWidth_ = 0;
    int hourDecimationFactor_ = 1;
    double hourMarkerHeightTimeInterval_ = 1.0;
    double now_ = 0;
    ScheduleColors colors_;
};

}  // namespace kestovar::ui
