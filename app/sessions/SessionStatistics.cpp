// The history totals behind the popover's periods and the active profile's
// data-limit offsets. Each answer is applied only when no later query of its
// kind was made meanwhile: a slow answer for an earlier period or profile
// must not overwrite a newer one.
#include <algorithm>

#include "app/model/PresentationDomain.h"
#include "app/sessions/SessionController.h"
#include "platform/log/OutsideText.h"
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
    offsetsFailures_ = 0;
    queryProfileTraffic(status);
}

void SessionController::queryProfileTraffic(const ActivationStatus& status) {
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
    log_.info("Querying profile {} traffic in interval {}",
              outside(status.localizedProfileName.value_or("--")), interval.description());
    const std::uint64_t generation = ++offsetsGeneration_;
    std::weak_ptr<SessionController> weak = shared_from_this();
    historyStore_->profileTotals(*status.profileId, Session::SessionType::filtering, interval,
                                 [weak, status, interval, generation](HistoryResult<ProfileTraffic> result) {
                                     if (auto self = weak.lock())
                                         self->profileTrafficReceived(std::move(result), status, interval, generation);
                                 });
}

namespace {

void addTables(ProfileTraffic& into, const TakenDomainDeltas& deltas) {
    if (deltas.local)
        for (const auto& [domain, delta] : *deltas.local) addCounters(into.local, delta.value);
    if (deltas.remote)
        for (const auto& [domain, delta] : *deltas.remote) addCounters(into.remote, delta.value);
}

void addTakes(ProfileTraffic& into, const std::vector<TakenStatistics>& takes) {
    for (const auto& taken : takes)
        for (const auto& [key, deltas] : *taken.byBundle) addTables(into, deltas);
}

void addTraffic(ProfileTraffic& into, const ProfileTraffic& more) {
    addCounters(into.local, more.local);
    addCounters(into.remote, more.remote);
}

}  // namespace

// The history counts a profile's traffic in its filtering sessions only.
ProfileTraffic SessionController::unrecordedTraffic(const ActivationStatus& status, const DateInterval& period) const {
    ProfileTraffic traffic;
    if (!status.profileId) return traffic;
    for (const auto& sample : samplesOnTheirWay_)
        if (sample.filtering && sample.profileId == *status.profileId && sample.start >= period.start)
            addTakes(traffic, sample.takes);
    // What the tree holds goes into the next sample, which starts where the last one ended.
    const std::optional<Date> nextSample = lastSessionSample_ ? lastSessionSample_ : sessionStart_;
    if (currentSessionId_ && activationStatus_ && activationStatus_->globalFilter &&
        activationStatus_->profileId == status.profileId && nextSample && *nextSample >= period.start) {
        addTakes(traffic, heldEntries_);
        addTraffic(traffic, presentation_->untakenTraffic());
    }
    return traffic;
}

void SessionController::profileTrafficReceived(HistoryResult<ProfileTraffic> result, const ActivationStatus& status,
                                               const DateInterval& interval, std::uint64_t generation) {
    if (generation != offsetsGeneration_) {
        log_.info("Profile traffic of an overtaken query dropped");
        return;
    }
    const bool otherProfile = offsetsProfileId_ != std::optional<std::optional<std::int64_t>>(status.profileId);
    const auto limits = [&](const ProfileTraffic& usage) {
        presentation_->setAuxiliaryOffsets(usage, status.trafficLimit.value_or(-1), status.limitThreshold.value_or(-1),
                                           status.limitWarning.value_or(-1));
    };
    if (!result.ok()) {
        log_.error("Failed to compute profile {} statistics offset for timeframe {}: {}",
                   outside(status.localizedProfileName.value_or("--")), interval.description(),
                   result.error().description);
        // Until the history answers, the profile's limits hold against the
        // traffic known: the root's own count for the profile it already
        // holds, else what the history does not hold yet of this profile.
        log_.info("Applying the limits of profile {} to its traffic known so far",
                  outside(status.localizedProfileName.value_or("--")));
        offsetsProfileId_ = status.profileId;
        limits(otherProfile ? unrecordedTraffic(status, interval) : presentation_->auxiliaryUsage());
        if (otherProfile) reconcileThresholds();
        retryProfileTraffic(status, generation);
        return;
    }
    offsetsFailures_ = 0;
    // Set first: the root announces what the new offsets cross while they are applied.
    offsetsProfileId_ = status.profileId;
    // The answer holds the samples recorded before it came; the rest is added.
    ProfileTraffic usage = result.value();
    addTraffic(usage, unrecordedTraffic(status, interval));
    limits(usage);
    if (otherProfile) reconcileThresholds();
}

void SessionController::retryProfileTraffic(const ActivationStatus& status, std::uint64_t generation) {
    const double delay = std::min(maxOffsetsRetry, firstOffsetsRetry * static_cast<double>(1 << std::min(offsetsFailures_, 10)));
    ++offsetsFailures_;
    log_.info("Querying profile {} traffic again in {} s", outside(status.localizedProfileName.value_or("--")),
              delay);
    std::weak_ptr<SessionController> weak = shared_from_this();
    env_.queue->asyncAfter(delay, [weak, status, generation] {
        auto self = weak.lock();
        // A newer query (another profile or new limits) makes this one moot.
        if (!self || generation != self->offsetsGeneration_) return;
        self->queryProfileTraffic(status);
    });
}

}  // namespace kestovar
