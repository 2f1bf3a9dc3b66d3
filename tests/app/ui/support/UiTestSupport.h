#pragma once
// Virtual time for widget tests: a ManualClock as the process clock, Qt's
// animations driven by it, and an advance() that moves time frame by frame,
// running the main queue and Qt's events after each frame.
#include <QApplication>
#include <memory>

#include "tests/app/ui/support/ClockAnimationDriver.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "platform/dispatch/Clock.h"

namespace kestovar::ui::test {

// Runs the main queue and Qt's posted events until both are idle.
inline void processAll() {
    for (int round = 0; round < 100; ++round) {
        const size_t ran = MainQueueHost::drainNow();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (ran == 0 && MainQueueHost::drainNow() == 0) return;
    }
}

class UiClock {
public:
    UiClock() : scoped_(), driver_(std::make_unique<ClockAnimationDriver>(scoped_.get())) { driver_->install(); }
    ~UiClock() {
        processAll();
        driver_->uninstall();
    }
    ManualClock& clock() const { return *scoped_; }
    std::shared_ptr<ManualClock> shared() const { return scoped_.get(); }

    // Moves virtual time forward in animation frames, so animations pass their intermediate values.
    void advance(double seconds) {
        processAll();
        double left = seconds;
        while (left > 1e-9) {
            const double step = left < ClockAnimationDriver::frameInterval ? left : ClockAnimationDriver::frameInterval;
            scoped_->advance(step);
            left -= step;
            processAll();
        }
    }

private:
    ScopedManualClock scoped_;
    std::unique_ptr<ClockAnimationDriver> driver_;
};

}  // namespace kestovar::ui::test
