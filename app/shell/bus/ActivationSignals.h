#pragma once
// Tells other programs of the session whether filtering is on: a signal each
// time the activation status changes (the filter, or the active profile while
// one was known), and on request the current state again, answered at most
// once in 10 s so that a chatty client cannot make us flood the bus.
// Runs on the main queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/activation/ActivationStatus.h"
#include "platform/dispatch/Clock.h"

namespace kestovar {

class ActivationSignals {
public:
    // `post` sends one signal: true for "filtering on", false for "off".
    ActivationSignals(std::shared_ptr<Clock> clock, std::function<void(bool on)> post);

    void activationStatusChanged(const ActivationStatus& status);
    // True when answered; requests within 10 s of the last answered one are dropped.
    bool resendRequested();

    static constexpr double resendInterval = 10.0;

private:
    std::shared_ptr<Clock> clock_;
    std::function<void(bool)> post_;
    // Off and no profile until the first status arrives.
    bool globalFilter_ = false;
    std::optional<std::int64_t> profileId_;
    std::optional<Duration> lastAnswered_;
};

}  // namespace kestovar
