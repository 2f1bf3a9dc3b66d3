#include "tests/app/ui/support/ClockAnimationDriver.h"

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::ui {

ClockAnimationDriver::ClockAnimationDriver(std::shared_ptr<Clock> clock, QObject* parent)
    : QAnimationDriver(parent),
      clock_(std::move(clock)),
      origin_(clock_->uptime()),
      self_(std::make_shared<ClockAnimationDriver*>(this)) {}

ClockAnimationDriver::~ClockAnimationDriver() {
    cancelFrame();
    *self_ = nullptr;
    if (isRunning()) stop();
}

qint64 ClockAnimationDriver::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->uptime() - origin_).count();
}

void ClockAnimationDriver::start() {
    // Qt adds elapsed() to the time at which the driver starts: it counts from this start.
    origin_ = clock_->uptime();
    QAnimationDriver::start();
    scheduleFrame();
}

void ClockAnimationDriver::stop() {
    cancelFrame();
    QAnimationDriver::stop();
}

void ClockAnimationDriver::scheduleFrame() {
    cancelFrame();
    std::weak_ptr<ClockAnimationDriver*> weak = self_;
    // The clock fires on its own thread (or inside ManualClock::advance): hand the frame to the GUI thread.
    frame_ = clock_->schedule(clock_->after(frameInterval), [weak] {
        DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self || !*self) return;
            ClockAnimationDriver* driver = *self;
            driver->frame_ = 0;
            if (!driver->isRunning()) return;
            driver->advance();
            if (driver->isRunning() && driver->frame_ == 0) driver->scheduleFrame();
        });
    });
}

void ClockAnimationDriver::cancelFrame() {
    if (frame_ != 0) clock_->cancel(frame_);
    frame_ = 0;
}

}  // namespace kestovar::ui
