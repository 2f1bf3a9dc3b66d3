#include "extension/service/OwedRefresh.h"

#include "extension/engine/FilterEngine.h"
#include "extension/modelsync/LowLevelXPCListener.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace kestovar {

namespace {

const Logger& owedRefreshLog() {
    static const Logger logger("XPCConnectionEndpoint");
    return logger;
}

}  // namespace

void OwedRefresh::run(FilterEngine& engine, LowLevelXPCListener* channel) {
    if (!channel || !channel->isStarted() || channel->currentPeer()) {
        owed_ = false;
        engine.model().fullModelRefresh();
        return;
    }
    // Not run now: sent to no peer it would be lost, and run both now and later it could reach
    // a peer attached in between twice.
    if (owed_) return;  // already waiting for the peer
    owed_ = true;
    owedRefreshLog().info("Full model refresh without a model-sync peer, sent once one is attached");
    const auto checks = static_cast<int>(kPatience / kCheckInterval);
    check(weak_from_this(), engine.weak_from_this(), channel->weak_from_this(), checks);
}

void OwedRefresh::check(std::weak_ptr<OwedRefresh> self, std::weak_ptr<FilterEngine> engine,
                        std::weak_ptr<LowLevelXPCListener> channel, int checksLeft) {
    auto debt = self.lock();
    auto strongEngine = engine.lock();
    auto strongChannel = channel.lock();
    if (!debt || !strongEngine || !debt->owed_) return;
    if (!strongChannel || !strongChannel->isStarted()) {
        debt->owed_ = false;  // stopped: the next application asks again
        return;
    }
    if (strongChannel->currentPeer()) {
        debt->owed_ = false;
        owedRefreshLog().info("Model-sync peer attached, owed full model refresh sent");
        strongEngine->model().fullModelRefresh();
        return;
    }
    if (checksLeft <= 0) {
        debt->owed_ = false;
        owedRefreshLog().error("No model-sync peer attached within {} s, owed full model refresh dropped",
                               kPatience);
        return;
    }
    // The system clock: the wait is for another queue, whatever clock the model queue follows.
    strongEngine->modelQueue()->asyncAfter(
        kCheckInterval,
        [self = std::move(self), engine = std::move(engine), channel = std::move(channel), checksLeft] {
            check(self, engine, channel, checksLeft - 1);
        },
        SystemClock::shared());
}

}  // namespace kestovar
