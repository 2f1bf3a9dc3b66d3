#pragma once
// What the schedule view asks of its data: the periods (as the layout reads
// them) and what the item of a period shows.
#include "app/ui/schedule/layout/ScheduleLayoutSource.h"
#include "app/ui/schedule/view/ScheduleItemConfiguration.h"

namespace kestovar::ui {

class ScheduleViewDataSourceProtocol : public ScheduleLayoutSource {
public:
    // The item of the period at `index` (a position below periodCount()).
    virtual ScheduleItemConfiguration itemConfiguration(int index) const = 0;
};

}  // namespace kestovar::ui
