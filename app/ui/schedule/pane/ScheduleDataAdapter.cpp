/*
 * Presents the edited schedule to the view by int positions, converting the data source's
 * std::size_t indexes and looking up profiles as asked.
 */
#include "app/ui/schedule/pane/ScheduleDataAdapter.h"

namespace kestovar::ui {

int ScheduleDataAdapter::periodCount() const { return static_cast<int>(source_.activations().size()); }

const ActivationPeriod* ScheduleDataAdapter::periodAt(int index) const {
    // A stale or negative index gives null, which itemConfiguration turns into an empty
    // configuration.
    if (index < 0 || index >= periodCount()) return nullptr;
    return &source_.activations()[static_cast<std::size_t>(index)];
}

LayoutPeriodsByDay ScheduleDataAdapter::periodsByDay(double from, double to, bool includingClosest) const {
    LayoutPeriodsByDay days;
    for (const auto& [day, periods] : source_.periodsByDay(from, to, includingClosest)) {
        // Creates the day's entry even when its list is empty, so the result has the same days as
        // the source.
        auto& shown = days[day];
        shown.reserve(periods.size());
        for (const kestovar::IndexedPeriod& p : periods) shown.push_back({static_cast<int>(p.index), p.period});
    }
    return days;
}

ScheduleItemConfiguration ScheduleDataAdapter::itemConfiguration(int index) const {
    const ActivationPeriod* period = periodAt(index);
    if (!period) return {};
    // A period without a profile passes on neither name nor colour.
    const ScheduleProfile* profile = source_.profileOf(*period);
    return scheduleItemConfiguration(*period, profile ? std::optional<std::string>(profile->displayedName) : std::nullopt,
                                     profile ? std::optional<ScheduleColor>(profile->color) : std::nullopt);
}

}  // namespace kestovar::ui
