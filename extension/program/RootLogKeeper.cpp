/*
 * Looks at a log's size again and again on a queue of its own: each check calls
 * setAsideLargeRootLog and only then arms the next, so checks do not pile up. The timer blocks
 * hold the shared state weakly, so the chain ends once the keeper is gone.
 */
#include "extension/program/RootLogKeeper.h"

#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

struct RootLogKeeper::State {
    std::filesystem::path logFile;
    long long limit = 0;
    double period = kCheckPeriod;
    std::shared_ptr<DispatchQueue> queue;
};

double RootLogKeeper::checkPeriod() {
    if (const char* given = std::getenv(kCheckPeriodVariable)) {
        char* end = nullptr;
        const double seconds = std::strtod(given, &end);
        // `end` stays at `given` when no number was read: "abc", "0" and "-3" all give 60 seconds,
        // "0.5" gives half a second.
        if (end != given && seconds > 0) return seconds;
    }
    return kCheckPeriod;
}

RootLogKeeper::RootLogKeeper(std::filesystem::path logFile, long long limit) : state_(std::make_shared<State>()) {
    state_->logFile = std::move(logFile);
    state_->limit = limit;
    state_->period = checkPeriod();
    state_->queue = DispatchQueue::make("local.kestovar.rootLog");
    scheduleCheck(state_);
}

RootLogKeeper::~RootLogKeeper() = default;

void RootLogKeeper::scheduleCheck(const std::shared_ptr<State>& state) {
    state->queue->asyncAfter(state->period, [weak = std::weak_ptr<State>(state)] {
        const auto held = weak.lock();
        if (!held) return;
        setAsideLargeRootLog(held->logFile, held->limit);
        scheduleCheck(held);
    });
}

}  // namespace kestovar
