/*
 * Turns times and weekdays into positions in the week view, and back. The zoom level is set first,
 * then prepare derives the sizes that the other methods read, so it must run again after a change
 * of zoom, view size or colours. attributesForElements then gathers the periods, hour lines and
 * present-time line that belong in a rectangle, while paintBackground draws the ground beneath
 * them. The present time read at the start of attributesForElements is kept in now_, which the
 * hour markers use to hide labels close to it.
 */
#include "app/ui/schedule/layout/ScheduleViewLayout.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/ui/schedule/layout/ScheduleWeekdays.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui {

namespace {

// The fraction of the day at which a time of day lies, the day's edges included.
double layoutDayFraction(double seconds) {
    // Written as a negated comparison because NaN fails each ordered comparison and would
    // otherwise reach the division.
    if (!(seconds >= 0)) return 0;  // NaN too
    if (seconds > ScheduleViewLayout::dayLength) return 1;
    return seconds / ScheduleViewLayout::dayLength;
}

QRectF layoutIntersection(const QRectF& a, const QRectF& b) {
    // QRectF::intersects is false for rectangles that only touch, as wanted here.
    return a.intersected(b);
}

}  // namespace

// An empty calendar is replaced by the shared one, since calendar_ is dereferenced without a check
// further down. An empty clock is kept and resolved at each reading. The default palette's colours
// serve until prepare supplies others.
ScheduleViewLayout::ScheduleViewLayout(std::shared_ptr<const Calendar> calendar, std::shared_ptr<Clock> clock)
    : calendar_(calendar ? std::move(calendar) : sharedCalendar()), clock_(std::move(clock)) {
    colors_ = ScheduleColors::fromPalette(QPalette());
}

// Item heights use the new zoom at once, but vertical positions follow contentHeight_, which
// changes only in prepare; without that call the two disagree.
void ScheduleViewLayout::setZoomLevel(double zoom) {
    zoomLevel_ = std::isfinite(zoom) ? std::max(zoom, minimumZoomLevel) : 1.0;
}

int ScheduleViewLayout::firstWeekday() const { return calendar_->firstWeekday(); }

void ScheduleViewLayout::prepare(const QSizeF& viewSize, const ScheduleColors& colors) {
    contentSize_ = viewSize;
    contentHeight_ = zoomLevel_ * 24 * hourHeight;
    dayWidth_ = columnsWidth() / 7;
    // The height of a marker's band expressed as time. With a band 20 high and a day 960 high, 20
    // * 86400 / 960 = 1800 seconds.
    hourMarkerHeightTimeInterval_ = std::clamp(hoursMarkerHeight * dayLength / contentHeight_, 0.0, dayLength);
    // Picks the smallest step in hours whose lines lie further apart than the threshold, or the
    // limit if no smaller step does. With hours 20 high and a threshold of 30, a step of 1 gives
    // 20 and fails, a step of 2 gives 40 and is taken.
    hourDecimationFactor_ = hourDecimationFactorLimit;
    for (int k = 1; k < hourDecimationFactorLimit; ++k) {
        if (k * hourHeight * zoomLevel_ > hourDecimationThreshold) {
            hourDecimationFactor_ = k;
            break;
        }
    }
    colors_ = colors;
}

// In a view too narrow for the minimum, the columns keep that width and run past the right edge.
double ScheduleViewLayout::columnsWidth() const {
    return std::max(contentSize_.width() - hoursMargin, minimumColumnsWidth);
}

double ScheduleViewLayout::yForTime(double seconds) const {
    return topMargin + layoutDayFraction(seconds) * contentHeight_;
}

// Inverse of yForTime within the day; points above or below the day give its start or end.
double ScheduleViewLayout::timeAtY(double y) const {
    if (contentHeight_ <= 0) return 0;
    return std::clamp((y - topMargin) * dayLength / contentHeight_, 0.0, dayLength);
}

double ScheduleViewLayout::xOfColumn(int column) const { return hoursMargin + column * columnsWidth() / 7; }

// Points outside the columns count as the nearest one. The right edge itself computes to column 7,
// hence the cap at 6.
int ScheduleViewLayout::dayOfWeekAtX(double x) const {
    const double width = hoursMargin + columnsWidth();
    const double clampedX = std::max(std::min(x, width), hoursMargin);
    const int column = std::min(static_cast<int>(std::floor((clampedX - hoursMargin) * 7 / columnsWidth())), 6);
    return weekdayOfColumn(column, firstWeekday());
}

// The height uses the same scale as yForTime, as contentHeight_ is 24 hours of zoomLevel_ *
// hourHeight: 5400 seconds at zoom 2 are 3 hourHeight high. Only the start is clamped to the day,
// not the end.
ScheduleViewLayoutAttributes ScheduleViewLayout::attributesForItem(const ActivationPeriod& period, int index) const {
    auto attributes = ScheduleViewLayoutAttributes::forItem(ElementIndex::period(index));
    const int column = columnOfWeekday(period.dayOfWeek, firstWeekday());
    attributes.frame = QRectF(xOfColumn(column), yForTime(period.startTime), dayWidth_,
                              period.duration * zoomLevel_ * hourHeight / 3600);
    attributes.isOff = period.activationType == static_cast<int>(ActivationPeriod::ActivationType::forceOff);
    return attributes;
}

std::vector<ScheduleViewLayoutAttributes> ScheduleViewLayout::attributesForElements(const QRectF& rect) {
    std::vector<ScheduleViewLayoutAttributes> result;
    const WallTime wall = currentWallTime();
    // Must be set before the hour markers are built below, as they compare their times with it.
    now_ = wall.timeOfDay;

    if (dataSource_) {
        const double start = timeAtY(rect.top());
        const double end = timeAtY(rect.bottom());
        const LayoutPeriodsByDay byDay = dataSource_->periodsByDay(start, end, true);
        // A period starting below bottomLimit or ending above topLimit is shown as a sliver, even
        // if a few points of it are inside the rectangle. coveredTop moves the upper limit down
        // past the covered strip.
        const double bottomLimit = rect.bottom() - floatingItemsSize;
        const double topLimit = rect.top() + std::max(coveredTop, 0.0) + floatingItemsSize;

        std::map<int, ScheduleViewLayoutAttributes> below, above;
        std::map<int, std::vector<QRectF>> visibleFrames;
        for (const auto& [day, periods] : byDay) {
            for (const auto& entry : periods) {
                auto a = attributesForItem(entry.period, entry.index);
                // Only the closest period per day and side is kept: the highest of those below,
                // the lowest of those above.
                if (keepClosestUnreachableItemsFloating && a.frame.top() > bottomLimit) {
                    auto found = below.find(day);
                    if (found == below.end() || a.frame.top() < found->second.frame.top()) below[day] = a;
                    continue;
                }
                if (keepClosestUnreachableItemsFloating && a.frame.bottom() < topLimit) {
                    auto found = above.find(day);
                    if (found == above.end() || a.frame.bottom() > found->second.frame.bottom()) above[day] = a;
                    continue;
                }
                if (!a.frame.intersects(rect)) continue;
                result.push_back(a);
                visibleFrames[day].push_back(a.frame);
            }
        }
        // A sliver yields to the visible periods of its day: down at the bottom, up at the top.
        auto placeSliver = [&](int day, ScheduleViewLayoutAttributes a, double y, double direction) {
            // The item keeps its full height and is only moved. With a rectangle ending at 600 and
            // slivers of 10, a period from further down starts at 590; if a visible one of that
            // day ends at 595, the overlap of 5 pushes it to 595.
            a.frame.moveTop(y);
            for (const QRectF& visible : visibleFrames[day]) {
                const QRectF overlap = layoutIntersection(a.frame, visible);
                if (!overlap.isEmpty()) a.frame.translate(0, direction * overlap.height());
            }
            a.isFloating = true;
            a.zIndex = 10;
            result.push_back(a);
        };
        for (const auto& [day, a] : below) placeSliver(day, a, bottomLimit, +1);
        for (const auto& [day, a] : above) placeSliver(day, a, topLimit - a.frame.height(), -1);
    }

    for (int hour = 0; hour <= 24; hour += hourDecimationFactor_) {
        if (auto marker = attributesForDecoration(decoration::hourMarker, ElementIndex::hour(hour));
            marker && marker->frame.intersects(rect))
            result.push_back(*marker);
    }
    if (auto marker = attributesForDecoration(decoration::currentHourMarker, ElementIndex::currentTime());
        marker && marker->frame.intersects(rect))
        result.push_back(*marker);
    return result;
}

std::optional<ScheduleViewLayoutAttributes> ScheduleViewLayout::attributesForDecoration(const QString& kind,
                                                                                         ElementIndex index) const {
    const double width = contentSize_.width();
    const double yOffset = hoursMarkerHeight / 2;
    if (kind == decoration::hourMarker) {
        const int hour = index.item;
        const double t = 3600.0 * hour;
        auto a = ScheduleViewLayoutAttributes::forDecoration(kind, index);
        a.frame = QRectF(0, yForTime(t) - yOffset, width, hoursMarkerHeight);
        // 08:00 and 18:00 themselves count as day.
        a.lineColor = hour < 8 || hour > 18 ? colors_.hourLineNight
                      : hour == 12          ? colors_.hourLineNoon
                                            : colors_.hourLineDay;
        a.textColor = colors_.timeMarker;
        a.representedTimeOfDay = t;
        a.dotPosition = -1;
        a.zIndex = -20;
        // With an interval of 1800 seconds at 09:20, the 09:00 label is 1200 away and hidden,
        // while 10:00 is 2400 away and stays. The line is drawn either way.
        a.textIsHidden = std::abs(now_ - t) < hourMarkerHeightTimeInterval_;
        return a;
    }
    if (kind == decoration::currentHourMarker) {
        const WallTime wall = currentWallTime();
        auto a = ScheduleViewLayoutAttributes::forDecoration(kind, index);
        a.frame = QRectF(0, yForTime(wall.timeOfDay) - yOffset, width, hoursMarkerHeight);
        a.dotPosition = xOfColumn(columnOfWeekday(wall.weekday, firstWeekday()));
        a.representedTimeOfDay = wall.timeOfDay;
        a.lineColor = colors_.currentTime;
        a.textColor = colors_.currentTime;
        // Drawn above everything else: hour lines are at -20, periods at 0 and slivers at 10.
        a.zIndex = 100;
        a.textIsHidden = false;
        return a;
    }
    return std::nullopt;
}

// Built from the calendar's clock fields, not from seconds elapsed since midnight, so it matches
// the displayed time on days when the clocks change. Rounding down keeps the fraction positive
// before the reference date too: -0.25 gives -1 and 0.75.
ScheduleViewLayout::WallTime ScheduleViewLayout::wallTime(Date date, const Calendar& calendar) {
    const Calendar::Components c = calendar.components(date);
    const double wholeSeconds = std::floor(date.timeIntervalSinceReferenceDate());
    const double fraction = date.timeIntervalSinceReferenceDate() - wholeSeconds;
    return WallTime{c.hour * 3600.0 + c.minute * 60.0 + c.second + fraction, std::clamp(c.weekday, 1, 7)};
}

ScheduleViewLayout::WallTime ScheduleViewLayout::currentWallTime() const {
    const auto clock = clock_ ? clock_ : Clock::current();
    return wallTime(clock->now(), *calendar_);
}

void ScheduleViewLayout::paintBackground(QPainter& painter, const QRectF& bounds, double scale) const {
    if (!(scale > 0)) scale = 1;
    painter.save();
    painter.fillRect(bounds, colors_.background);
    const double columnWidth = columnsWidth() / 7;
    // Sunday and Saturday, wherever the first weekday places them.
    for (int weekday : {1, 7}) {
        const double x = xOfColumn(columnOfWeekday(weekday, firstWeekday()));
        painter.fillRect(QRectF(x, bounds.top(), columnWidth, bounds.height()), colors_.weekendBackground);
    }
    // Each separator on the middle of one device pixel column, one device pixel wide.
    QPainterPath separators;
    for (int k = 1; k <= 6; ++k) {
        // At scale 2 with a separator width of 1, an edge at 155.3 gives floor(311.6) + 0.5 =
        // 311.5 device pixels, so a pen one device pixel wide covers exactly one pixel column.
        const double deviceX = std::floor((xOfColumn(k) + verticalSeparatorWidth / scale) * scale) + 0.5;
        separators.moveTo(deviceX / scale, bounds.top());
        separators.lineTo(deviceX / scale, bounds.bottom());
    }
    QPen pen(colors_.verticalSeparator);
    pen.setWidthF(1.0 / scale);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(separators);
    painter.restore();
}

}  // namespace kestovar::ui
