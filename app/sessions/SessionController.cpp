#include "app/sessions/SessionController.h"

#include <algorithm>
#include <iterator>

#include "app/history/TimeAlignment.h"
#include "shared/settings/Keys.h"
#include "shared/util/BootTime.h"

namespace kestovar {
namespace {

const char* typeName(bool globalFilter) { return globalFilter ? "filtering" : "monitoring"; }

Session::SessionType sessionType(const ActivationStatus& status) {
    return status.globalFilter ? Session::SessionType::filtering : Session::SessionType::monitoring;
}

}  // namespace

std::shared_ptr<SessionController> SessionController::make(std::shared_ptr<SessionPresentation> presentation,
                                                           std::shared_ptr<SessionHistory> historyStore,
                                                           Environment environment) {
    if (!environment.queue) environment.queue = DispatchQueue::main();
    if (!environment.calendar) environment.calendar = sharedCalendar();
    if (!environment.systemLastSleep) environment.systemLastSleep = [] { return BootTime::lastSleepDate(); };
    if (!environment.sampleQueue) environment.sampleQueue = DispatchQueue::make("local.kestovar.Kestovar.SessionSampleQueue");
    std::shared_ptr<SessionController> controller(
        new SessionController(std::move(presentation), std::move(historyStore), std::move(environment)));
    controller->subscribe();
    return controller;
}

SessionController::SessionController(std::shared_ptr<SessionPresentation> presentation,
                                     std::shared_ptr<SessionHistory> historyStore, Environment environment)
    : presentation_(std::move(presentation)), historyStore_(std::move(historyStore)), env_(std::move(environment)) {}

SessionController::~SessionController() {
    if (env_.sleepSource) env_.sleepSource->stop();
    if (samplingTimer_) samplingTimer_->cancel();
}

void SessionController::subscribe() {
    std::weak_ptr<SessionController> weak = shared_from_this();
    auto queue = env_.queue;
    if (env_.sleepSource) {
        SystemSleepSource::Handlers handlers;
        handlers.willSleep = [weak, queue](SystemSleepSource::SleepHold hold) {
            queue->async([weak, hold = std::move(hold)] {
                if (auto self = weak.lock()) self->systemWillSleep(hold);
            });
        };
        handlers.didWake = [weak, queue] {
            queue->async([weak] {
                if (auto self = weak.lock()) self->systemDidWake();
            });
        };
        env_.sleepSource->start(std::move(handlers));
    }
    // Settings may change on any thread; the change is handled here, in order.
    billingStartDayObservation_ = keys::billingStartDay().observe([weak, queue](const std::int64_t& day) {
        queue->async([weak, day] {
            if (auto self = weak.lock()) self->statisticsUpdateHandler(day);
        });
    });
    // The tree lives on this queue: its crossings arrive in step with the offsets that cause them.
    subscriptions_.push_back(presentation_->observeThresholds([weak](ThresholdType type, std::int64_t volume) {
        if (auto self = weak.lock()) self->thresholdReached(type, volume);
    }));
}

Date SessionController::now() const { return env_.queue->clock()->now(); }

void SessionController::publishStatus() { sessionChanged_.send(currentSessionStatus_); }

void SessionController::openSession(const ActivationStatus& status) {
    currentSessionId_ = UUID::random();
    sessionStart_ = now();
    lastSessionSample_.reset();
    const std::int64_t profileId = status.profileId.value_or(0);
    log_.info("Opening session {}, {} type, profile {}", currentSessionId_->uuidString(),
              typeName(status.globalFilter), profileId);
    historyStore_->openSession(*sessionStart_, *currentSessionId_, sessionType(status), profileId);
    currentSessionStatus_.id = currentSessionId_;
    currentSessionStatus_.startDate = sessionStart_;
    publishStatus();
    startSamplingTimer();
}

void SessionController::startSamplingTimer() {
    if (samplingTimer_) samplingTimer_->cancel();
    samplingTimer_ = DispatchTimer::make(env_.calendar->nextMinute(now()), bucketQuantum, env_.queue);
    std::weak_ptr<SessionController> weak = shared_from_this();
    samplingTimer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->recordSample();
    });
    samplingTimer_->resume();
}

void SessionController::closeSession(Date end) { closeSession(end, {}); }

void SessionController::closeSession(Date end, SystemSleepSource::SleepHold hold) {
    if (!currentSessionId_) return;
    if (samplingTimer_) samplingTimer_->cancel();
    samplingTimer_.reset();
    log_.info("Closing session {} with date = {}", currentSessionId_->uuidString(), describeDate(end));
    recordSample(hold);
    // The closing sample reaches the history before the session's end does.
    waitForPendingSamples();
    historyStore_->closeSession(end, *currentSessionId_);
    currentSessionId_.reset();
    lastSessionSample_.reset();
}

void SessionController::recordSample() { recordSample({}); }

void SessionController::recordSample(SystemSleepSource::SleepHold hold) {
    if (!activationStatus_ || !activationStatus_->profileId) {
        log_.error("Missing profile id");
        return;  // the deltas stay in the tree for the next sample
    }
    const std::int64_t profileId = *activationStatus_->profileId;
    log_.info("Recording stats for session {} with profile {}",
              currentSessionId_ ? currentSessionId_->uuidString() : std::string("undef"), profileId);
    // Checked before the deltas are taken, so that they stay in the tree.
    if (!sessionStart_) {
        log_.error("No session start");
        return;
    }
    if (!currentSessionId_) {
        log_.error("No session");
        return;
    }
    auto entries = takeEntries();

    const Date current = now();
    Date start = lastSessionSample_.value_or(*sessionStart_);
    Date end = current;
    if (auto slept = lastSleepTime(); slept && *slept > start && *slept <= current) {
        log_.info("Using kernel sleep time instead of now() due to wakeup");
        end = *slept;
    }
    if (end < start) {
        // The wall clock was set back. The traffic is real: it goes into the
        // minute the clock shows now, and sampling follows the new time.
        log_.error("Sample interval start / end reversed, ignoring");
        start = env_.calendar->startOfMinute(current);
        end = current;
        if (samplingTimer_) startSamplingTimer();
    }
    auto clamped = clampedToOneMinute(DateInterval{start, end}, *env_.calendar);
    if (!clamped) {
        holdEntries(std::move(entries));
        lastSessionSample_ = current;
        return;
    }
    SampleSet set;
    set.interval = *clamped;
    set.sessionId = *currentSessionId_;
    set.sessionType = sessionType(*activationStatus_);
    set.profileId = profileId;
    // Only taking the deltas is done here; the sample set is built and handed
    // over on the sample queue, in the order the samples were taken. The hold
    // (a sleep waiting for this sample) goes once the write is done. The tree
    // counts the taken deltas in its totals until it hears, on this queue,
    // that they are recorded: the history delivers that before any answer that
    // holds them.
    const std::uint64_t sequence = entries.back().sequence;
    samplesOnTheirWay_.push_back(SampleOnItsWay{sequence, profileId, set.sessionType == Session::SessionType::filtering,
                                                set.interval.start, entries});
    std::weak_ptr<SessionController> weak = shared_from_this();
    env_.sampleQueue->async([history = historyStore_, set = std::move(set), taken = std::move(entries),
                             hold = std::move(hold), presentation = presentation_, queue = env_.queue, weak,
                             sequence]() mutable {
        set.entries = sampleEntries(taken);
        taken.clear();
        history->save(std::move(set), [hold = std::move(hold), presentation, queue, weak, sequence](bool written) {
            // Not written: the history carries the set into its next save, whose
            // later sequence covers this one.
            if (!written) return;
            queue->async([presentation, weak, sequence] {
                if (auto self = weak.lock()) self->sampleRecorded(sequence);
                else presentation->deltasRecorded(sequence);
            });
        });
    });
    lastSessionSample_ = current;
}

// The tree frees what it held off this queue; what was held here goes there too.
void SessionController::sampleRecorded(std::uint64_t sequence) {
    const auto recorded = std::stable_partition(samplesOnTheirWay_.begin(), samplesOnTheirWay_.end(),
                                                [sequence](const SampleOnItsWay& s) { return s.sequence > sequence; });
    std::vector<SampleOnItsWay> released(std::make_move_iterator(recorded),
                                         std::make_move_iterator(samplesOnTheirWay_.end()));
    samplesOnTheirWay_.erase(recorded, samplesOnTheirWay_.end());
    if (!released.empty()) DispatchQueue::global()->async([released = std::move(released)] {});
    presentation_->deltasRecorded(sequence);
}

void SessionController::waitForPendingSamples() const { env_.sampleQueue->flush(); }

void SessionController::holdEntries(std::vector<TakenStatistics> taken) {
    for (auto& item : taken) heldEntries_.push_back(std::move(item));
}

// What could not be given an interval before, then the tree's new take: the
// last sequence is the newest.
std::vector<TakenStatistics> SessionController::takeEntries() {
    auto taken = std::exchange(heldEntries_, {});
    taken.push_back(presentation_->takeStatisticsDeltas());
    return taken;
}

std::optional<Date> SessionController::lastSleepTime() const {
    const auto system = env_.systemLastSleep ? env_.systemLastSleep() : std::nullopt;
    if (!system || !sleepDate_) return std::nullopt;
    if (*system >= *sleepDate_ && *system <= now()) return system;
    return sleepDate_;
}

void SessionController::systemWillSleep(SystemSleepSource::SleepHold hold) {
    sleepDate_ = now();
    log_.info("System sleep, closing session");
    closeSession(now(), std::move(hold));
}

void SessionController::systemDidWake() {
    if (sessionStart_ && now() - *sessionStart_ > wakeGrace) {
        log_.info("System wake, closing sleep session");
        closeSession(now());
    }
    if (activationStatus_ && !currentSessionId_) {
        log_.info("System wake, opening session");
        openSession(*activationStatus_);
    }
    sleepDate_.reset();
}

void SessionController::activationStatusChanged(const ActivationStatus& status) {
    const std::optional<ActivationStatus> previous = activationStatus_;
    const bool filterChanged = !previous || previous->globalFilter != status.globalFilter;
    const bool profileChanged = previous && previous->profileId != status.profileId;
    bool refreshOffsets = true;
    if (!currentSessionId_) {
        if (filterChanged) log_.info("Global filter status changed");
        openSession(status);
    } else if (filterChanged) {
        log_.info("Global filter status changed");
        closeSession(now());
        openSession(status);
    } else if (profileChanged) {
        closeSession(now());
        openSession(status);
    } else if (!status.limitsDiffer(previous)) {
        refreshOffsets = false;
    }
    if (profileChanged) liftLockdownOfOtherProfile(status);
    if (refreshOffsets) refreshProfileOffsets(status);
    activationStatus_ = status;
    updateGlobalStatistics();
}

}  // namespace kestovar
