#pragma once
// Sleep and wake from logind, with a delay lock held while the system is awake.
#include <memory>
#include <mutex>

#include "app/sessions/SystemSleepSource.h"
#include "shared/util/SleepSignalWatcher.h"

namespace kestovar {

class LogindSleepSource final : public SystemSleepSource {
public:
    ~LogindSleepSource() override { stop(); }
    void start(Handlers handlers) override;
    void stop() override;

private:
    std::mutex mutex_;
    std::unique_ptr<SleepSignalWatcher> watcher_;
};

}  // namespace kestovar
