// The live totals the sessions rebuild from the history, on the real tree:
// traffic taken for a sample that the history has not written yet stays
// counted once, whichever comes first, the answer or the write.
#include <gtest/gtest.h>

#include "SessionTreeSupport.h"

namespace kestovar {
namespace {

using namespace testing;

TrafficByApp historyHolding(const std::string& key, std::int64_t bytes) {
    TrafficByApp t;
    t[key].remote[std::string("example.com")] = StatisticsDelta(StatisticsStruct{bytes, 0, 0, 0, 0});
    return t;
}

// A session on the live totals of "this session", the tree holding one application.
struct LiveSession {
    LiveSession() {
        tree.addApp("app");
        q.run([&] {
            controller = SessionController::make(tree.presentation, history, q.environment());
            controller->activationStatusChanged(activation(true, 1));
            history->answerProfiles();
        });
        answer(0, {});
    }
    ~LiveSession() { q.run([&] { controller.reset(); }); }

    void answer(size_t query, TrafficByApp totals) {
        q.run([&] { history->trafficQueries.at(query).onComplete(std::move(totals)); });
    }
    // The writer ends the pending writes; what they tell reaches the tree's queue.
    void writesEnd(bool written) {
        history->finishSaves(written);
        q.queue->flush();
    }
    size_t reload() {
        q.run([&] { controller->updateGlobalStatistics(); });
        return history->trafficQueries.size() - 1;
    }

    ControllerQueue q;
    TreeOnQueue tree{q.queue};
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<SessionController> controller;
};

// Before: the adapter took the deltas out of the tree, and rebuilt totals from
// an answer that lacked them: 1,000 bytes booked, 0 shown until the next reload.
TEST(SessionTotalsTest, AReloadAnsweredWhileASampleIsInFlightNeitherLosesNorDoubleCountsIt) {
    struct Case {
        const char* name;
        bool writtenFirst;       // the write ends before the history answers
        bool written;            // the write succeeds (else the history carries the set)
        std::int64_t inHistory;  // what the answer holds
    };
    const Case cases[] = {
        {"answered before the sample was written", false, true, 0},
        {"answered after the sample was written", true, true, 1000},
        {"the write failed and is carried", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession s;
        s.tree.book("app", "example.com", StatisticsStruct{1000, 0, 0, 0, 0});
        s.q.advance(40);  // 12:01:00: the minute's sample takes the 1,000 bytes
        s.controller->waitForPendingSamples();
        ASSERT_EQ(s.history->saved.size(), 1u);
        ASSERT_EQ(s.history->pendingSaves.size(), 1u);

        const size_t query = s.reload();
        if (c.writtenFirst) s.writesEnd(c.written);
        s.answer(query, c.inHistory ? historyHolding("app", c.inHistory) : TrafficByApp{});
        EXPECT_EQ(s.tree.remoteTotal("app"), 1000);
        EXPECT_EQ(s.tree.remoteTotal("__RootBundle"), 1000);
        if (!c.writtenFirst) s.writesEnd(c.written);
        if (!c.written) continue;

        // The next reload, the history holding the sample, counts it once.
        s.answer(s.reload(), historyHolding("app", 1000));
        EXPECT_EQ(s.tree.remoteTotal("app"), 1000);
        EXPECT_EQ(s.tree.remoteTotal("__RootBundle"), 1000);
    }
}

}  // namespace
}  // namespace kestovar
