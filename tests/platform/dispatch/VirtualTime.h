#pragma once
// A test fixture on virtual time: a ManualClock installed as the process clock
// and the main queue as the queue that the test drains, so that it decides
// when queued work runs.
#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::testing {

class VirtualTimeTest : public ::testing::Test {
protected:
    void SetUp() override { drainAll(); }
    void TearDown() override { drainAll(); }

    // Runs the main queue's work, and the work that queues in turn.
    void drainAll() {
        while (main->drain() > 0) {
        }
    }
    // Moves time by `seconds`, then runs what fell due.
    void advance(double seconds) {
        clock->advance(seconds);
        drainAll();
    }
    // The same in steps, running what fell due after each step.
    void advanceInSteps(double total, double step) {
        for (double done = 0; done < total; done += step) advance(step);
    }

    ScopedManualClock clock{Date::sinceReferenceDate(0)};
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
};

}  // namespace kestovar::testing
