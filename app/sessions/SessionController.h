#pragma once
// The traffic sessions of the usage history. A session lasts while the filter
// state and the active profile stay the same; it is closed before the system
// sleeps and reopened after it wakes. While one is open, a timer aligned to
// whole minutes takes the tree's per-application, per-domain deltas once a
// minute and hands them to the history store, which writes them off this
// queue. The same controller acts on the data-limit thresholds and fills the
// tree with history totals for the period the user picked.
//
// Everything runs on the controller's queue (the main queue in the
// application); history answers are delivered there too.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activation/ActivationStatus.h"
#include "app/activation/UserActivationRequest.h"
#include "app/calendar/Calendar.h"
#include "app/history/HistoryStore.h"
#include "app/sessions/SessionHistory.h"
#include "app/sessions/SessionPresentation.h"
#include "app/sessions/SessionsStatus.h"
#include "app/sessions/StatisticsQueryPlan.h"
#include "app/sessions/SystemSleepSource.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"
#include "shared/settings/StoredEnums.h"
#include "shared/timing/DispatchTimer.h"

namespace kestovar {

class SessionController : public std::enable_shared_from_this<SessionController> {
public:
    static constexpr double bucketQuantum = 60.0;
    // A wake this soon after a session opened keeps that session.
    static constexpr double wakeGrace = 10.0;
    // A failed profile-traffic query is asked again after 5 s, then twice as
    // long each time, at most every 5 minutes.
    static constexpr double firstOffsetsRetry = 5.0;
    static constexpr double maxOffsetsRetry = 300.0;

    // What the controller works with; empty members take the process's own.
    struct Environment {
        std::shared_ptr<DispatchQueue> queue;        // the main queue; its clock drives the sample timer
        std::shared_ptr<const Calendar> calendar;    // sharedCalendar()
        std::function<std::optional<Date>()> systemLastSleep;  // BootTime::lastSleepDate
        std::unique_ptr<SystemSleepSource> sleepSource;         // none: sleeps are not followed
        // Where a taken sample becomes a sample set and is handed to the history,
        // off the main queue; a serial queue of its own by default.
        std::shared_ptr<DispatchQueue> sampleQueue;
    };

    static std::shared_ptr<SessionController> make(std::shared_ptr<SessionPresentation> presentation,
                                                   std::shared_ptr<SessionHistory> history,
                                                   Environment environment = {});
    static std::shared_ptr<SessionController> make(std::shared_ptr<SessionPresentation> presentation,
                                                   std::shared_ptr<HistoryStore> historyStore,
                                                   Environment environment = {}) {
        return make(std::move(presentation), std::make_shared<StoreSessionHistory>(std::move(historyStore)),
                    std::move(environment));
    }
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Sessions and samples.
    void openSession(const ActivationStatus& status);
    void closeSession(Date end);
    void recordSample();
    void systemWillSleep(SystemSleepSource::SleepHold hold = {});
    void systemDidWake();
    void activationStatusChanged(const ActivationStatus& status);
    std::optional<Date> lastSleepTime() const;
    // Waits until the samples taken so far are handed to the history (tests, shutdown).
    void waitForPendingSamples() const;

    // Thresholds.
    void thresholdReached(ThresholdType type, std::int64_t volume);
    void applyThresholdAction(ThresholdType type, std::int64_t volume);
    // A user request: a lockdown bypass and a live-counter reset act here.
    void userActivationRequest(const UserActivationRequest& request);

    // History totals for the popover.
    void setTimeFrames(TrafficCounterType history, TrafficCounterType report);
    void updateGlobalStatistics();
    void resetLiveMonitor();
    void statisticsUpdateHandler(std::int64_t billingStartDay);
    void refreshProfileOffsets(const ActivationStatus& status);

    // Every status published.
    AnyPublisher<SessionsStatus> sessionChanged() const { return sessionChanged_; }
    const SessionsStatus& currentSessionStatus() const { return currentSessionStatus_; }
    const std::optional<UUID>& currentSessionId() const { return currentSessionId_; }
    const std::optional<Date>& sessionStart() const { return sessionStart_; }
    const std::optional<ActivationStatus>& activationStatus() const { return activationStatus_; }
    TrafficCounterType historyTimeFrame() const { return historyTimeFrame_; }
    TrafficCounterType reportTimeFrame() const { return reportTimeFrame_; }
    bool samplingTimerRunning() const { return samplingTimer_ != nullptr; }
    const Logger& log() const { return log_; }

private:
    SessionController(std::shared_ptr<SessionPresentation> presentation, std::shared_ptr<SessionHistory> history,
                       Environment environment);
    void subscribe();
    Date now() const;
    void startSamplingTimer();
    void closeSession(Date end, SystemSleepSource::SleepHold hold);
    void recordSample(SystemSleepSource::SleepHold hold);
    void publishStatus();
    // Deltas taken from the tree that could not be given a sample interval yet.
    void holdEntries(std::vector<TakenStatistics> taken);
    std::vector<TakenStatistics> takeEntries();

    void sampleRecorded(std::uint64_t sequence);
    // The traffic of `status`'s profile that the history does not hold yet and
    // will record within `period`: samples on their way, and what the tree has
    // not given to a sample. A sample is recorded from where it starts, so the
    // traffic of an accounting period that has ended is not the next one's.
    ProfileTraffic unrecordedTraffic(const ActivationStatus& status, const DateInterval& period) const;

    void queryProfileTraffic(const ActivationStatus& status);
    void retryProfileTraffic(const ActivationStatus& status, std::uint64_t generation);
    void liftLockdownOfOtherProfile(const ActivationStatus& next);
    void reconcileThresholds();
    void globalStatisticsReceived(HistoryResult<TrafficByApp> result, bool updateLiveStats, std::uint64_t generation);
    void profileTrafficReceived(HistoryResult<ProfileTraffic> result, const ActivationStatus& status,
                                const DateInterval& interval, std::uint64_t generation);
    void resetLive();

    Logger log_{"SessionController"};
    std::shared_ptr<SessionPresentation> presentation_;
    std::shared_ptr<SessionHistory> historyStore_;
    Environment env_;

    std::optional<UUID> currentSessionId_;
    std::optional<Date> sessionStart_;
    std::optional<Date> lastSessionSample_;
    std::optional<Date> sleepDate_;
    std::vector<TakenStatistics> heldEntries_;
    // Samples handed to the history and not yet known to be written.
    struct SampleOnItsWay {
        std::uint64_t sequence = 0;
        std::int64_t profileId = 0;
        bool filtering = false;
        Date start;  // of its interval
        std::vector<TakenStatistics> takes;
    };
    std::vector<SampleOnItsWay> samplesOnTheirWay_;
    SessionsStatus currentSessionStatus_;
    PassthroughSubject<SessionsStatus> sessionChanged_;
    TrafficCounterType historyTimeFrame_ = TrafficCounterType::session;
    TrafficCounterType reportTimeFrame_ = TrafficCounterType::session;
    std::optional<ActivationStatus> activationStatus_;
    std::shared_ptr<DispatchTimer> samplingTimer_;

    // Answers of queries overtaken by a later one are dropped.
    std::uint64_t statisticsGeneration_ = 0;
    std::uint64_t offsetsGeneration_ = 0;
    // Failed profile-traffic queries in a row, for the back-off of the retries.
    int offsetsFailures_ = 0;
    // The profile whose limits the tree's root holds, once its traffic arrived.
    std::optional<std::optional<std::int64_t>> offsetsProfileId_;
    // The profile whose alarm locked the network down.
    std::optional<std::int64_t> lockdownProfileId_;

    std::vector<Cancellable> subscriptions_;
    DefaultsObservation billingStartDayObservation_;
};

}  // namespace kestovar
