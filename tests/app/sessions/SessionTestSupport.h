#pragma once
// Fakes and a harness for the traffic sessions: a history whose answers the
// test releases, a presentation that records what it is told, a sleep source
// the test drives, and a controller queue on a ManualClock.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "app/calendar/Calendar.h"
#include "app/sessions/SessionController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar::testing {

// 2024-03-20 12:00:20 UTC, a Wednesday, twenty seconds into a minute.
inline Date sessionsStart() { return Date::sinceUnixEpoch(1710936020); }

class FakeHistory final : public SessionHistory {
public:
    struct TrafficQuery {
        HistoryTimeFrame period;
        int billingStartDay;
        Session::SessionType type;
        bool highResolution;
        TrafficCallback onComplete;
    };
    struct ProfileQuery {
        std::int64_t profileId;
        DateInterval interval;
        ProfileCallback onComplete;
    };
    struct Opened {
        Date start;
        UUID uuid;
        Session::SessionType type;
        std::int64_t profileId;
    };

    void openSession(Date start, const UUID& uuid, Session::SessionType type, std::int64_t profileId) override {
        opened.push_back({start, uuid, type, profileId});
    }
    void closeSession(Date end, const UUID& uuid) override { closed.emplace_back(end, uuid); }
    void save(SampleSet set, SaveCompletion completion) override {
        saved.push_back(std::move(set));
        pendingSaves.push_back(std::move(completion));
    }
    void trafficByAppAndDomain(HistoryTimeFrame period, int billingStartDay, Session::SessionType type,
                               bool highResolution, TrafficCallback onComplete) override {
        trafficQueries.push_back({period, billingStartDay, type, highResolution, std::move(onComplete)});
    }
    void profileTotals(std::int64_t profileId, Session::SessionType, const DateInterval& interval,
                       ProfileCallback onComplete) override {
        profileQueries.push_back({profileId, interval, std::move(onComplete)});
    }

    // Answers every pending profile query with the same traffic, oldest first.
    void answerProfiles(const ProfileTraffic& traffic = {}) {
        auto queries = std::move(profileQueries);
        profileQueries.clear();
        for (auto& q : queries) q.onComplete(traffic);
    }
    // The writes end, as the history's writer ends them (`written`: each succeeded).
    void finishSaves(bool written = true) {
        auto saves = std::move(pendingSaves);
        pendingSaves.clear();
        for (auto& done : saves)
            if (done) done(written);
    }

    std::vector<Opened> opened;
    std::vector<std::pair<Date, UUID>> closed;
    std::vector<SampleSet> saved;
    std::vector<SaveCompletion> pendingSaves;
    std::vector<TrafficQuery> trafficQueries;
    std::vector<ProfileQuery> profileQueries;
};

class RecordingPresentation final : public SessionPresentation {
public:
    TakenStatistics takeStatisticsDeltas() override {
        TakenStatistics taken;
        taken.sequence = ++takes;
        return taken;
    }
    void deltasRecorded(std::uint64_t sequence) override { recorded.push_back(sequence); }
    FilterMode filterMode() const override { return mode; }
    void setFilterMode(FilterMode m) override { mode = m; }
    void setTrafficAccounting(TrafficAccounting a) override { accounting = a; }
    void rebuildLiveStatistics(TrafficByApp totals, bool reapplyPending) override {
        live.push_back(std::move(totals));
        reapplied.push_back(reapplyPending);
    }
    void showReportTotals(TrafficByApp totals) override { reports.push_back(std::move(totals)); }
    void setAuxiliaryOffsets(const ProfileTraffic& usage, std::int64_t threshold, std::int64_t cutoff,
                             std::int64_t warning) override {
        offsets.push_back({usage.remote.input, threshold, cutoff, warning});
    }
    ProfileTraffic untakenTraffic() const override { return {}; }
    ProfileTraffic auxiliaryUsage() const override { return {}; }
    ThresholdState thresholdState() const override { return state; }
    Cancellable observeThresholds(ThresholdHandler handler) override {
        thresholds = std::move(handler);
        return Cancellable([this] { thresholds = nullptr; });
    }

    std::uint64_t takes = 0;
    std::vector<std::uint64_t> recorded;
    FilterMode mode = FilterMode::normal;
    TrafficAccounting accounting = TrafficAccounting::remoteOnlyLive;
    std::vector<TrafficByApp> live;
    std::vector<bool> reapplied;
    std::vector<TrafficByApp> reports;
    struct Offsets {
        std::int64_t remoteInput, threshold, cutoff, warning;
        bool operator==(const Offsets&) const = default;
    };
    std::vector<Offsets> offsets;
    ThresholdState state;
    ThresholdHandler thresholds;
};

class FakeSleepSource final : public SystemSleepSource {
public:
    explicit FakeSleepSource(std::shared_ptr<Handlers> slot) : slot_(std::move(slot)) {}
    void start(Handlers handlers) override { *slot_ = std::move(handlers); }
    void stop() override { *slot_ = {}; }

private:
    std::shared_ptr<Handlers> slot_;
};

// A controller queue on a ManualClock; the calendar is Berlin's.
struct ControllerQueue {
    ControllerQueue() { queue->setClock(clock); }
    // Runs on the controller's queue and waits.
    template <typename F>
    void run(F&& f) {
        queue->sync(std::forward<F>(f));
    }
    void advance(double seconds) {
        clock->advance(seconds);
        queue->flush();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(sessionsStart());
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("test.sessions.main");
    std::shared_ptr<const Calendar> calendar = Calendar::fixed("Europe/Berlin", 2);
    std::shared_ptr<SystemSleepSource::Handlers> sleep = std::make_shared<SystemSleepSource::Handlers>();
    std::optional<Date> systemLastSleep;

    SessionController::Environment environment() {
        SessionController::Environment env;
        env.queue = queue;
        env.calendar = calendar;
        env.systemLastSleep = [this] { return systemLastSleep; };
        env.sleepSource = std::make_unique<FakeSleepSource>(sleep);
        return env;
    }
};

inline ActivationStatus activation(bool filter, std::optional<std::int64_t> profileId) {
    ActivationStatus status;
    status.globalFilter = filter;
    status.profileId = profileId;
    if (profileId) status.localizedProfileName = "Profile " + std::to_string(*profileId);
    return status;
}

inline ActivationStatus limited(std::optional<std::int64_t> profileId, std::int64_t limit, std::int64_t cutoff,
                                std::int64_t warning, TrafficLimitAction action) {
    ActivationStatus status = activation(true, profileId);
    status.trafficLimit = limit;
    status.limitThreshold = cutoff;
    status.limitWarning = warning;
    status.limitThresholdAction = action;
    status.limitWarningAction = TrafficLimitAction::notify;
    return status;
}

}  // namespace kestovar::testing
