/*
 * Lets a test feed a schedule view with periods and read back, in order, what the view reports. A
 * period's position in the source's list is the index that the view, the layout and the recorded
 * calls share, so a test appends periods to keep earlier indexes valid. Edits to the list announce
 * nothing: the test calls refresh or reloadItems afterwards. Source and delegate meet in an insert
 * by dragging, where the delegate appends to the source and hands the view the new index. Mouse
 * events are sent directly, without waiting in the event queue.
 */
#pragma once
// A small data source over a list of periods and a delegate that records what
// the schedule view tells it, for the view's widget tests.
#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/ui/schedule/view/ScheduleView.h"
#include "app/ui/schedule/view/ScheduleViewDataSourceProtocol.h"
#include "app/ui/schedule/view/ScheduleViewDelegate.h"

namespace kestovar::ui::test {

// Takes hours and stores seconds from midnight: day 2 at 9 for 2 hours gives a start of 32400 and
// a duration of 7200. Day 1 is Sunday, day 2 Monday.
inline ActivationPeriod viewTestPeriod(int day, double startHours, double hours, std::optional<std::int64_t> profile = {}) {
    ActivationPeriod p;
    p.dayOfWeek = day;
    p.startTime = startHours * 3600;
    p.duration = hours * 3600;
    p.profileRowId = profile;
    return p;
}

// The containers are public and nothing is cached, so a change made by a test is seen by the next
// query.
class ListScheduleSource final : public ScheduleViewDataSourceProtocol {
public:
    std::vector<ActivationPeriod> periods;
    std::map<std::int64_t, std::pair<std::string, ScheduleColor>> profiles;

    int periodCount() const override { return static_cast<int>(periods.size()); }
    // An index outside the list gives null. The pointer leads into the vector, so it must not be
    // kept across an append.
    const ActivationPeriod* periodAt(int index) const override {
        return index >= 0 && index < periodCount() ? &periods[index] : nullptr;
    }
    // Touching is not overlapping: a period from 9:00 to 11:00 (32400 to 39600) is left out when
    // from is 39600 or to is 32400. includingClosest drops this test and returns all periods,
    // whatever the range. A day without a match gets no entry in the map.
    LayoutPeriodsByDay periodsByDay(double from, double to, bool includingClosest) const override {
        LayoutPeriodsByDay byDay;
        for (int i = 0; i < periodCount(); ++i) {
            const auto& p = periods[i];
            // The list position travels with the copy, so sorting a day below doesn't lose which
            // period is which.
            if (includingClosest || (p.startTime + p.duration > from && p.startTime < to))
                byDay[p.dayOfWeek].push_back({i, p});
        }
        // Stable, so periods of one day with equal starts keep their list order.
        for (auto& [day, list] : byDay)
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.period.startTime < b.period.startTime; });
        return byDay;
    }
    // Unlike periodAt, this throws for an index outside the list. Name and colour stay empty both
    // for a period without a profile and for an id that profiles doesn't hold.
    ScheduleItemConfiguration itemConfiguration(int index) const override {
        const auto& p = periods.at(index);
        std::optional<std::string> name;
        std::optional<ScheduleColor> color;
        if (p.profileRowId) {
            if (auto found = profiles.find(*p.profileRowId); found != profiles.end()) {
                name = found->second.first;
                color = found->second.second;
            }
        }
        // The fixed locale gives 24-hour times such as 09:00 on any machine, which the tests
        // compare as text.
        return scheduleItemConfiguration(p, name, color, QLocale(QLocale::German, QLocale::Germany));
    }
};

class RecordingScheduleDelegate final : public ScheduleViewDelegate {
public:
    // Shared by all the callbacks: a field that a callback has no value for keeps its default, so
    // index -1 marks a call that concerns no item.
    struct Call {
        std::string name;
        int index = -1;
        QPointF point;  // a translation, a press point or a double-click point
        std::optional<ItemEdge> edge;
        bool floating = false;
        QWidget* itemView = nullptr;
    };
    std::vector<Call> calls;
    void record(std::string name, int index = -1, QPointF point = {}, std::optional<ItemEdge> edge = {},
                bool floating = false, QWidget* itemView = nullptr) {
        calls.push_back(Call{std::move(name), index, point, edge, floating, itemView});
    }
    // What an insert by dragging adds, and where; none: the insert is refused.
    ListScheduleSource* source = nullptr;
    std::optional<ActivationPeriod> periodToInsert;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.name);
        return out;
    }
    // Returns copies in the order of arrival, so a result stays usable after calls has grown or
    // been cleared.
    std::vector<Call> named(const std::string& name) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }

    void scheduleViewDidClearSelection(ScheduleView&) override { record("clear"); }
    void scheduleViewDidSelectItem(ScheduleView&, int index, bool isFloating) override {
        record("select", index, {}, {}, isFloating);
    }
    void scheduleViewShowContextMenuForItem(ScheduleView&, int index, const QPoint&) override {
        record("itemMenu", index);
    }
    void scheduleViewShowBackgroundContextMenu(ScheduleView&, const QPointF& point, const QPoint&) override {
        record("backgroundMenu", -1, point);
    }
    void scheduleViewWillBeginDraggingItem(ScheduleView&, int index, const QPointF& from) override {
        record("willBegin", index, from);
    }
    // The attempt is recorded first, so a refused insert shows up too. The refresh comes before
    // the return so that the view already knows the period when it receives its index: with one
    // period in the list, the new one is 1.
    std::optional<int> scheduleViewInsertItemByDragging(ScheduleView& view, const QPointF& from) override {
        record("insert", -1, from);
        if (!periodToInsert || !source) return std::nullopt;
        source->periods.push_back(*periodToInsert);
        view.refresh();
        return source->periodCount() - 1;
    }
    void scheduleViewDragItem(ScheduleView&, int index, const QPointF& translation) override {
        record("drag", index, translation);
    }
    void scheduleViewResizeItem(ScheduleView&, int index, ItemEdge edge, const QPointF& translation) override {
        record("resize", index, translation, edge);
    }
    void scheduleViewDidEndDraggingItem(ScheduleView&, int index) override { record("end", index); }
    void scheduleViewDidDoubleClickItem(ScheduleView&, int index, QWidget* itemView) override {
        record("doubleClickItem", index, {}, {}, false, itemView);
    }
    void scheduleViewDidDoubleClickAt(ScheduleView&, const QPointF& point) override {
        record("doubleClickAt", -1, point);
    }
};

// The point is in the widget's own coordinates. button is the one that caused the event, buttons
// those held after it: left and left for a press, none and left for a move while dragging, left
// and none for a release.
inline void sendScheduleMouse(QWidget* widget, QEvent::Type type, const QPointF& point, Qt::MouseButton button,
                              Qt::MouseButtons buttons) {
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

}  // namespace kestovar::ui::test
