#pragma once
// The schedule view's data over the editor's data source: the periods as the
// layout reads them, and each item's texts and colour from its period and profile.
#include "app/ui/schedule/view/ScheduleViewDataSourceProtocol.h"

namespace kestovar {
class ScheduleViewDataSource;
}

namespace kestovar::ui {

class ScheduleDataSourceAdapter final : public ScheduleViewDataSourceProtocol {
public:
    // Not owned; it must outlive the adapter.
    explicit ScheduleDataSourceAdapter(const ScheduleViewDataSource& source, QLocale locale = QLocale::system());

    int periodCount() const override;
    const ActivationPeriod* periodAt(int index) const override;
    LayoutPeriodsByDay periodsByDay(double from, double to, bool includingClosest) const override;
    ScheduleItemConfiguration itemConfiguration(int index) const override;

private:
    const ScheduleViewDataSource& source_;
    QLocale locale_;
};

}  // namespace kestovar::ui
