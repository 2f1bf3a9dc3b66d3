// The history totals behind the popover's periods and the active profile's
// data-limit offsets. Each answer is applied only when no later query of its
// kind was made meanwhile: a slow answer for an earlier period or profile
// must not overwrite a newer one.
#include <algorithm>

#include "app/sessions/SessionController.h"
#include "shared/settings/Keys.h"

namespace kestovar {
namespace {

int billingStartDay(std::int64_t stored) { return static_cast<int>(std::clamp<std::int64_t>(stored, 1, 31)); }

}  // namespace

void SessionController::setTimeFrames(TrafficCounterType history, TrafficCounterType report) {
    historyTimeFrame_ = history;
    reportTimeFrame_ = report;
    updateGlobalStatistics();
}

void SessionController::updateGlobalStatistics() {
    if (!currentSessionId_) {
        log_.info("No session open, will update later");
        return;
    }
    const bool filtering = activationStatus_ && activationStatus_->globalFilter;
    const StatisticsQueryPlan plan =
        planStatisticsQuery(filtering, historyTimeFrame_, reportTimeFrame_, keys::trafficAccounting().read());
    if (plan.unsupported) log_.error("Unsupported");
    if (plan.liveMonitor && activationStatus_ && activationStatus_->liveMonitorReset) {
        log_.info("Live monitor has been reset, ignoring DB statistics");
        ++statisticsGeneration_;  // an answer still on its way is overtaken by the reset
        resetLive();
        return;
    }
    presentation_->setTrafficAccounting(plan.accounting);
    log_.info("Querying history with time frame = {}, session type = {}, updateLiveStats = {}",
              description(plan.period), text(plan.sessionType), plan.updateLiveStats ? "true" : "false");
    const int startDay = billingStartDay(keys::billingStartDay().read());
    const std::uint64_t generation = ++statisticsGeneration_;
    std::weak_ptr<SessionController> weak = shared_from_this();
    const bool updateLive = plan.updateLiveStats;
    historyStore_->trafficByAppAndDomain(plan.period, startDay, plan.sessionType, plan.highResolution(),
                                         [weak, updateLive, generation](HistoryResult<TrafficByApp> result) {
                                             if (auto self = weak.lock())
                                                 self->globalStatisticsReceived(std::move(result), updateLive,
                                                                                generation);
                                         });
}

void SessionController::globalStatisticsReceived(HistoryResult<TrafficByApp> result, bool updateLiveStats,
                                                 std::uint64_t generation) {
    if (generation != statisticsGeneration_) {
        log_.info("Statistics of an overtaken query dropped");
        return;
    }
    if (result.ok()) {
        if (updateLiveStats)
            presentation_->rebuildLiveStatistics(std::move(result.value()), true);
        else
            presentation_->showReportTotals(std::move(result.value()));
        return;
    }
    if (result.error().historyError == HistoryError::intervalDoesNotExist && updateLiveStats) {
        log_.info("Interval does not exist, using nil offsets");
        presentation_->rebuildLiveStatistics({}, true);
        return;
    }
    log_.error("Failed to compute statistics offset for the given timeframe: {}", result.error().description);
}

void SessionController::resetLive() { presentation_->rebuildLiveStatistics({}, false); }

void SessionController::resetLiveMonitor() {
    if (activationStatus_ && activationStatus_->globalFilter) {
        log_.error("Cannot reset live monitor data when not in monitor mode");
        return;
    }
    if (reportTimeFrame_ != TrafficCounterType::liveMonitor) {
        log_.error("Cannot reset live monitor data when not in monitor mode");
        return;
    }
    log_.info("Resetting live offsets");
    ++statisticsGeneration_;
    resetLive();
}

// The billing day moves the start of every monthly period: whatever shows a
// month now (plain or with all data, live or frozen) is queried again.
void SessionController::statisticsUpdateHandler(std::int64_t) {
    const bool filtering = activationStatus_ && activationStatus_->globalFilter;
    const StatisticsQueryPlan plan =
        planStatisticsQuery(filtering, historyTimeFrame_, reportTimeFrame_, TrafficAccountingCategory::remote);
    if (plan.showsMonth()) updateGlobalStatistics();
}

void SessionController::refreshProfileOffsets(const ActivationStatus& status) {
    log_.info("Profile limits have changed or been reset");
    if (!status.profileId) return;
    const Date current = now();
    DateInterval interval;
    if (status.limitDateInterval) {
        interval = *status.limitDateInterval;
    } else {
        Date start = status.lastTrafficReset.value_or(Date::distantPast());
        if (start > current) start = current;
        interval = DateInterval{start, current};
    }
    log_.info("Querying profile {} traffic in interval {}", status.localizedProfileName.value_or("--"),
              interval.description());
    const std::uint64_t generation = ++offsetsGeneration_;
    std::weak_ptr<SessionController> weak = shared_from_this();
    historyStore_->profileTotals(*status.profileId, Session::SessionType::filtering, interval,
                                 [weak, status, interval, generation](HistoryResult<ProfileTraffic> result) {
                                     if (auto self = weak.lock())
                                         self->profileTrafficReceived(std::move(result), status, interval, generation);
                                 });
}

void SessionController::profileTrafficReceived(HistoryResult<ProfileTraffic> result, const ActivationStatus& status,
                                               const DateInterval& interval, std::uint64_t generation) {
    if (generation != offsetsGeneration_) {
        log_.info("Profile traffic of an overtaken query dropped");
        return;
    }
    if (!result.ok()) {
        log_.error("Failed to compute profile {} statistics offset for timeframe {}: {}",
                   status.localizedProfileName.value_or("--"), interval.description(), result.error().description);
        return;
    }
    const bool otherProfile = offsetsProfileId_ != std::optional<std::optional<std::int64_t>>(status.profileId);
    // Set first: the root announces what the new offsets cross while they are applied.
    offsetsProfileId_ = status.profileId;
    presentation_->setAuxiliaryOffsets(result.value(), status.trafficLimit.value_or(-1),
                                       status.limitThreshold.value_or(-1), status.limitWarning.value_or(-1));
    if (otherProfile) reconcileThresholds();
}

}  // namespace kestovar
