#pragma once
// The vocabulary of the week view's elements: where and how one period's item
// or one decoration (an hour line, the current-time line) is shown.
#include <QColor>
#include <QRectF>
#include <QString>
#include <compare>
#include <optional>

namespace kestovar::ui {

// Items are periods (section 0, item = position in the data source's list);
// hour lines have section 1 and item = the hour; the current-time line section 2.
struct ElementIndex {
    int section = 0;
    int item = 0;
    auto operator<=>(const ElementIndex&) const = default;
    static ElementIndex period(int position) { return {0, position}; }
    static ElementIndex hour(int hour) { return {1, hour}; }
    static ElementIndex currentTime() { return {2, 0}; }
};

enum class ElementCategory { item = 0, decorationView = 1 };

namespace decoration {
inline const QString hourMarker = QStringLiteral("hourMarker");
inline const QString currentHourMarker = QStringLiteral("currentHourMarker");
}  // namespace decoration

struct ScheduleViewLayoutAttributes {
    std::optional<ElementIndex> index;
    std::optional<QString> kind;  // a decoration's kind
    ElementCategory category = ElementCategory::item;
    double representedTimeOfDay = 0;  // a marker's time of day, seconds after midnight
    double dotPosition = -1;          // a marker's dot; not above 0: no dot
    QColor textColor = Qt::black;
    QColor lineColor = Qt::black;
    QRectF frame;
    bool isFloating = false;  // a sliver of a period outside the visible range
    bool isOff = false;       // the period forces the filter off
    bool textIsHidden = false;
    int zIndex = 0;

    static ScheduleViewLayoutAttributes forItem(ElementIndex index) {
        ScheduleViewLayoutAttributes a;
        a.index = index;
        return a;
    }
    static ScheduleViewLayoutAttributes forDecoration(const QString& kind, ElementIndex index) {
        ScheduleViewLayoutAttributes a;
        a.index = index;
        a.kind = kind;
        a.category = ElementCategory::decorationView;
        return a;
    }
    // For log lines.
    QString description() const;
};

}  // namespace kestovar::ui
