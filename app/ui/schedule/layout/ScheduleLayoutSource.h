#pragma once
// What the layout reads of the schedule's periods. The data side answers it;
// positions are those of the data source's list of periods.
#include <map>
#include <vector>

#include "app/profiles/ActivationPeriod.h"

namespace kestovar::ui {

struct LayoutPeriod {
    int index = 0;
    ActivationPeriod period;
};

// Weekday (1 = Sunday ... 7 = Saturday) to that day's periods, sorted by start.
using LayoutPeriodsByDay = std::map<int, std::vector<LayoutPeriod>>;

class ScheduleLayoutSource {
public:
    virtual ~ScheduleLayoutSource() = default;
    virtual int periodCount() const = 0;
    // None for a position outside the list.
    virtual const ActivationPeriod* periodAt(int index) const = 0;
    // With `includingClosest`, each day's list also holds the last period that
    // starts before the window and the first that ends after it.
    virtual LayoutPeriodsByDay periodsByDay(double from, double to, bool includingClosest) const = 0;
};

}  // namespace kestovar::ui
