#pragma once
// What the traffic sessions need of the usage history: session rows, sample
// sets written off the caller's queue, and the two totals queries, whose
// answers arrive on the sessions' queue.
//
// A history keeps one order between its writes and its answers: a query sees
// every set saved before it was asked and none saved after, and the
// completion of each set it sees runs before its answer is delivered, so that
// the sessions can tell which taken traffic an answer already holds.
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
    // Returns at once; `completion` runs once the write is over, on any thread,
    // told whether the set is in the history now. A set not written is carried
    // by the history into its next save.
    using SaveCompletion = std::function<void(bool written)>;
    virtual void save(SampleSet set, SaveCompletion completion) = 0;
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
    void save(SampleSet set, SaveCompletion completion) override {
        store_->saveCarryingFailures(std::move(set), [completion = std::move(completion)](
                                                         const HistoryResult<HistoryDone>& result) {
            if (completion) completion(result.ok());
        });
    }
    // Read in the order of the writes (see above).
    void trafficByAppAndDomain(HistoryTimeFrame period, int billingStartDay, Session::SessionType type,
                               bool highResolution, TrafficCallback onComplete) override {
        store_->trafficByAppAndDomain(period, billingStartDay, type, highResolution, std::move(onComplete),
                                      HistoryStore::ReadOrder::afterWrites);
    }
    void profileTotals(std::int64_t profileId, Session::SessionType type, const DateInterval& interval,
                       ProfileCallback onComplete) override {
        store_->profileTotals(profileId, type, interval, std::move(onComplete), HistoryStore::ReadOrder::afterWrites);
    }

private:
    std::shared_ptr<HistoryStore> store_;
};

}  // namespace kestovar
