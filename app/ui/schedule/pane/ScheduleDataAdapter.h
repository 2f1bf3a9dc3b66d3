#pragma once
// The schedule view's and the layout's reading of the edited schedule: the
// data source's periods by position, by day, and what each item shows.
#include "app/ui/schedule/data/ScheduleViewDataSource.h"
#include "app/ui/schedule/view/ScheduleViewDataSourceProtocol.h"

namespace kestovar::ui {

class ScheduleDataAdapter : public ScheduleViewDataSourceProtocol {
public:
    explicit ScheduleDataAdapter(const ScheduleViewDataSource& source) : source_(source) {}

    int periodCount() const override;
    const ActivationPeriod* periodAt(int index) const override;
    LayoutPeriodsByDay periodsByDay(double from, double to, bool includingClosest) const override;
    ScheduleItemConfiguration itemConfiguration(int index) const override;

private:
    const ScheduleViewDataSource& source_;
};

}  // namespace kestovar::ui
