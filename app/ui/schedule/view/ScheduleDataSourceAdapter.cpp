/*
 * Answers the schedule view's questions by reading the editor's data source on each call and
 * keeping no copy of the periods.
 */
#include "app/ui/schedule/view/ScheduleDataSourceAdapter.h"

#include "app/ui/schedule/data/ScheduleViewDataSource.h"

namespace kestovar::ui {

ScheduleDataSourceAdapter::ScheduleDataSourceAdapter(const ScheduleViewDataSource& source, QLocale locale)
    : source_(source), locale_(std::move(locale)) {}

int ScheduleDataSourceAdapter::periodCount() const { return static_cast<int>(source_.activations().size()); }

const ActivationPeriod* ScheduleDataSourceAdapter::periodAt(int index) const {
    const auto& periods = source_.activations();
    // The pointer goes to the element itself, not to a copy, so use it at once and do not keep it
    // across changes to the periods.
    return index >= 0 && static_cast<std::size_t>(index) < periods.size() ? &periods[index] : nullptr;
}

LayoutPeriodsByDay ScheduleDataSourceAdapter::periodsByDay(double from, double to, bool includingClosest) const {
    LayoutPeriodsByDay byDay;
    for (const auto& [day, periods] : source_.periodsByDay(from, to, includingClosest)) {
        // The day gets its entry even when its list is empty. Each period keeps its index in the
        // source, which is what periodAt() and itemConfiguration() take.
        auto& list = byDay[day];
        list.reserve(periods.size());
        for (const auto& entry : periods) list.push_back({static_cast<int>(entry.index), entry.period});
    }
    return byDay;
}

ScheduleItemConfiguration ScheduleDataSourceAdapter::itemConfiguration(int index) const {
    const ActivationPeriod* period = periodAt(index);
    if (!period) return {};
    const ScheduleProfile* profile = source_.profileOf(*period);
    // Name and colour are both present or both absent; without a profile the item gets the
    // automatic label.
    return scheduleItemConfiguration(*period, profile ? std::optional<std::string>(profile->displayedName) : std::nullopt,
                                     profile ? std::optional<ScheduleColor>(profile->color) : std::nullopt, locale_);
}

}  // namespace kestovar::ui
