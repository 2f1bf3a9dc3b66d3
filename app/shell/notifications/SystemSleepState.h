#pragma once
// Whether the system sleeps, as a value: true from the announcement of a sleep
// to the wake. What it follows is a SystemSleepSource (logind in the program).
#include <memory>

#include "app/sessions/SystemSleepSource.h"
#include "platform/reactive/Reactive.h"

namespace kestovar {

class SystemSleepState {
public:
    explicit SystemSleepState(std::unique_ptr<SystemSleepSource> source);
    ~SystemSleepState();
    SystemSleepState(const SystemSleepState&) = delete;
    SystemSleepState& operator=(const SystemSleepState&) = delete;

    // Current value first; sends from the source's thread.
    AnyPublisher<bool> sleeping() const { return sleeping_; }

private:
    CurrentValueSubject<bool> sleeping_{false};
    std::unique_ptr<SystemSleepSource> source_;
};

}  // namespace kestovar
