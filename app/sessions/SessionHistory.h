#pragma once
// What the traffic sessions need of the usage history: session rows, sample
// sets written off the caller's queue, and the two totals queries, whose
// answers arrive on the sessions' queue.
#include <cstdint>
#include <functional>
#include <memory>

#include "app/history/HistoryStore.h"

namespace kestovar {

class SessionHistory {
public:
    using TrafficCallback = std::function<void(HistoryResult<TrafficByApp>)>;
    using ProfileCallback = std::function<void(HistoryResult<ProfileTraffic>)>;

    virtual ~SessionHistory() = default;
    virtual void openSession(Date start, const UUID& uuid, Session::SessionType type, std::int64_t profileId) = 0;
    virtual void closeSession(Date end, const UUID& uuid) = 0;
    // Returns at once; `completion` runs once the write is over, whatever its outcome.
    virtual void save(SampleSet set, std::function<void()> completion) = 0;
    virtual void trafficByAppAndDomain(HistoryTimeFrame period, int billingStartDay, Session::SessionType type,
                                       bool highResolution, TrafficCallback onComplete) = 0;
    virtual void profileTotals(std::int64_t profileId, Session::SessionType type, const DateInterval& interval,
                               ProfileCallback onComplete) = 0;
};

// The history store itself; its callback queue must be the sessions' queue.
class StoreSessionHistory final : public SessionHistory {
public:
    explicit StoreSessionHistory(std::shared_ptr<HistoryStore> store) : store_(std::move(store)) {}

    void openSession(Date start, const UUID& uuid, Session::SessionType type, std::int64_t profileId) override {
        store_->openSession(start, uuid, type, profileId);
    }
    void closeSession(Date end, const UUID& uuid) override { store_->closeSession(end, uuid); }
    void save(SampleSet set, std::function<void()> completion) override {
        store_->save(std::move(set), std::move(completion));
    }
    void trafficByAppAndDomain(HistoryTimeFrame period, int billingStartDay, Session::SessionType type,
                               bool highResolution, TrafficCallback onComplete) override {
        store_->trafficByAppAndDomain(period, billingStartDay, type, highResolution, std::move(onComplete));
    }
    void profileTotals(std::int64_t profileId, Session::SessionType type, const DateInterval& interval,
                       ProfileCallback onComplete) override {
        store_->profileTotals(profileId, type, interval, std::move(onComplete));
    }

private:
    std::shared_ptr<HistoryStore> store_;
};

}  // namespace kestovar
