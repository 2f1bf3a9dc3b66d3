#pragma once
// Which history totals the popover's period needs: the period to query, the
// kind of sessions, how the tree accounts traffic and whether the totals feed
// the live counters (which keep counting on top) or the frozen report.
#include "app/history/HistoryTimeFrame.h"
#include "app/history/Session.h"
#include "shared/settings/StoredEnums.h"
#include "shared/settings/TrafficAccounting.h"

namespace kestovar {

struct StatisticsQueryPlan {
    HistoryTimeFrame period = HistoryTimeFrame::today;
    Session::SessionType sessionType = Session::SessionType::filtering;
    TrafficAccounting accounting = TrafficAccounting::remoteOnlyLive;
    bool updateLiveStats = true;
    bool unsupported = false;  // the frame has no period of its own: today stands in
    bool liveMonitor = false;  // the live counters themselves, without a reset

    bool highResolution() const {
        return period == HistoryTimeFrame::thisSession || period == HistoryTimeFrame::lastSession;
    }
    bool showsMonth() const { return period == HistoryTimeFrame::thisMonth; }
};

TrafficAccounting liveAccounting(TrafficAccountingCategory category);
TrafficAccounting frozenAccounting(TrafficAccountingCategory category);

// With the filter on the history frame applies, with it off the report frame.
StatisticsQueryPlan planStatisticsQuery(bool globalFilter, TrafficCounterType historyFrame,
                                        TrafficCounterType reportFrame, TrafficAccountingCategory category);

}  // namespace kestovar
