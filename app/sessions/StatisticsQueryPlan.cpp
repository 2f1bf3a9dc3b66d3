/*
 * Turns the filter state, the two chosen time frames and the accounting category into one query
 * plan, without reading or changing any other state. With the filter on, the plan feeds the live
 * counters from filtering sessions. With it off, the plain frames give a frozen report, while the
 * live monitor and the "all" frames stay live. A frame without a case of its own still yields a
 * plan that can be run, marked as unsupported for the caller to log.
 */
#include "app/sessions/StatisticsQueryPlan.h"

namespace kestovar {

TrafficAccounting liveAccounting(TrafficAccountingCategory category) {
    switch (category) {
        case TrafficAccountingCategory::both: return TrafficAccounting::bothLive;
        case TrafficAccountingCategory::local: return TrafficAccounting::localOnlyLive;
        // Remote leaves the switch and shares the return below, which also catches a value outside
        // the enumerators.
        case TrafficAccountingCategory::remote: break;
    }
    return TrafficAccounting::remoteOnlyLive;
}

TrafficAccounting frozenAccounting(TrafficAccountingCategory category) {
    switch (category) {
        case TrafficAccountingCategory::both: return TrafficAccounting::bothFrozen;
        case TrafficAccountingCategory::local: return TrafficAccounting::localOnlyFrozen;
        case TrafficAccountingCategory::remote: break;
    }
    return TrafficAccounting::remoteOnlyFrozen;
}

namespace {

StatisticsQueryPlan filteringPlan(TrafficCounterType frame, TrafficAccountingCategory category) {
    StatisticsQueryPlan plan;
    plan.sessionType = Session::SessionType::filtering;
    plan.accounting = liveAccounting(category);
    plan.updateLiveStats = true;
    switch (frame) {
        case TrafficCounterType::session: plan.period = HistoryTimeFrame::thisSession; break;
        case TrafficCounterType::today:
        case TrafficCounterType::todayAll: plan.period = HistoryTimeFrame::today; break;
        case TrafficCounterType::week:
        case TrafficCounterType::weekAll: plan.period = HistoryTimeFrame::thisWeek; break;
        case TrafficCounterType::month:
        case TrafficCounterType::monthAll: plan.period = HistoryTimeFrame::thisMonth; break;
        // The live monitor frame has no case here, so choosing it as history frame ends up as
        // today with the unsupported mark.
        default:
            plan.period = HistoryTimeFrame::today;
            plan.unsupported = true;
            break;
    }
    return plan;
}

StatisticsQueryPlan reportPlan(TrafficCounterType frame, TrafficAccountingCategory category) {
    StatisticsQueryPlan plan;
    // Accounting and updateLiveStats are set together here and in the lambda below, so frozen
    // accounting is not paired with totals meant for the live counters.
    const auto frozen = [&](HistoryTimeFrame period) {
        plan.period = period;
        plan.sessionType = Session::SessionType::filtering;
        plan.accounting = frozenAccounting(category);
        plan.updateLiveStats = false;
    };
    const auto live = [&](HistoryTimeFrame period, Session::SessionType type) {
        plan.period = period;
        plan.sessionType = type;
        plan.accounting = liveAccounting(category);
        plan.updateLiveStats = true;
    };
    switch (frame) {
        // The same frame means the running session in filteringPlan, but the last one here.
        case TrafficCounterType::session: frozen(HistoryTimeFrame::lastSession); break;
        case TrafficCounterType::today: frozen(HistoryTimeFrame::today); break;
        case TrafficCounterType::week: frozen(HistoryTimeFrame::thisWeek); break;
        case TrafficCounterType::month: frozen(HistoryTimeFrame::thisMonth); break;
        case TrafficCounterType::liveMonitor:
            live(HistoryTimeFrame::thisSession, Session::SessionType::monitoring);
            // Lets updateGlobalStatistics skip the query once the live monitor was reset; monthAll
            // and its like are live too, but without this mark.
            plan.liveMonitor = true;
            break;
        // With the category local, today gives filtering sessions and localOnlyFrozen, whereas
        // todayAll gives both session types, localOnlyLive and totals for the live counters.
        case TrafficCounterType::todayAll: live(HistoryTimeFrame::today, Session::SessionType::both); break;
        case TrafficCounterType::weekAll: live(HistoryTimeFrame::thisWeek, Session::SessionType::both); break;
        case TrafficCounterType::monthAll: live(HistoryTimeFrame::thisMonth, Session::SessionType::both); break;
        default:
            live(HistoryTimeFrame::today, Session::SessionType::both);
            plan.unsupported = true;
            break;
    }
    return plan;
}

}  // namespace

StatisticsQueryPlan planStatisticsQuery(bool globalFilter, TrafficCounterType historyFrame,
                                        TrafficCounterType reportFrame, TrafficAccountingCategory category) {
    // The other frame has no influence: with the filter on, history week and report liveMonitor
    // give thisWeek, and liveMonitor stays false.
    return globalFilter ? filteringPlan(historyFrame, category) : reportPlan(reportFrame, category);
}

}  // namespace kestovar
