#include "app/shell/notifications/SystemSleepState.h"

namespace kestovar {

SystemSleepState::SystemSleepState(std::unique_ptr<SystemSleepSource> source) : source_(std::move(source)) {
    if (!source_) return;
    SystemSleepSource::Handlers handlers;
    // Nothing here needs the sleep delayed: the hold is let go at once.
    handlers.willSleep = [subject = sleeping_](SystemSleepSource::SleepHold) { subject.send(true); };
    handlers.didWake = [subject = sleeping_] { subject.send(false); };
    source_->start(std::move(handlers));
}

SystemSleepState::~SystemSleepState() {
    if (source_) source_->stop();
}

}  // namespace kestovar
