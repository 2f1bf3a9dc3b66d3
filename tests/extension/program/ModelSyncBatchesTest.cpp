// The model changes on their way to the application: sporadic ones go at once,
// those of a busy moment together once an interval, in their order, on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension/program/ModelSyncBatches.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {
namespace {

// A change whose frame is one byte: its number.
EncodedUpdates batchesTestChanges(std::initializer_list<int> numbers) {
    EncodedUpdates updates;
    for (int number : numbers)
        updates.push_back(EncodedUpdate{nullptr, EncodedFrame(std::vector<std::uint8_t>{static_cast<std::uint8_t>(number)})});
    return updates;
}

class ModelSyncBatchesTest : public ::testing::Test {
protected:
    ModelSyncBatchesTest() {
        batches->setQueue(queue);
    }
    // The numbers of each batch sent so far.
    std::vector<std::vector<int>> sentBatches() {
        queue->flush();
        return sent;
    }

    ScopedManualClock clock{Date::sinceReferenceDate(1000)};
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("local.kestovar.test.ModelSyncBatches");
    std::vector<std::vector<int>> sent;
    std::shared_ptr<ModelSyncBatches> batches = ModelSyncBatches::make(
        [this](const EncodedUpdates& updates) {
            std::vector<int> numbers;
            for (const auto& update : updates) numbers.push_back(update.encoded.data()[0]);
            sent.push_back(numbers);
        },
        0.1);
};

TEST_F(ModelSyncBatchesTest, ASporadicChangeGoesAtOnce) {
    batches->add(batchesTestChanges({1, 2}));
    EXPECT_EQ(sentBatches(), (std::vector<std::vector<int>>{{1, 2}}));
    clock->advance(0.5);
    batches->add(batchesTestChanges({3}));
    EXPECT_EQ(sentBatches(), (std::vector<std::vector<int>>{{1, 2}, {3}}));
}

TEST_F(ModelSyncBatchesTest, ABusyMomentGoesAsOneBatchAnIntervalAfterTheLast) {
    batches->add(batchesTestChanges({1}));
    for (int number = 2; number <= 40; ++number) {
        clock->advance(0.001);
        batches->add(batchesTestChanges({number}));
    }
    EXPECT_EQ(sentBatches().size(), 1u) << "the rest waits out the interval";
    clock->advance(0.05);
    EXPECT_EQ(sentBatches().size(), 1u) << "0.089 s after the first";
    clock->advance(0.02);  // past 0.1 s after the first went
    const auto all = sentBatches();
    ASSERT_EQ(all.size(), 2u);
    std::vector<int> expected;
    for (int number = 2; number <= 40; ++number) expected.push_back(number);
    EXPECT_EQ(all[1], expected) << "in their order, none lost";
    clock->advance(1);
    EXPECT_EQ(sentBatches().size(), 2u) << "nothing is sent without changes";
}

TEST_F(ModelSyncBatchesTest, ChangesBeforeTheQueueIsSetWaitForIt) {
    std::vector<std::vector<int>> early;
    auto waiting = ModelSyncBatches::make(
        [&](const EncodedUpdates& updates) { early.push_back({static_cast<int>(updates.size())}); }, 0.1);
    waiting->add(batchesTestChanges({1, 2, 3}));
    EXPECT_TRUE(early.empty());
    waiting->setQueue(queue);
    queue->flush();
    EXPECT_EQ(early, (std::vector<std::vector<int>>{{3}}));
}

}  // namespace
}  // namespace kestovar
