#pragma once
// Drives Qt's animations (QVariantAnimation, QPropertyAnimation) from a platform
// Clock instead of the wall clock: on a ManualClock an animation moves only when
// the test advances time, frame by frame.
#include <QAnimationDriver>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace kestovar::ui {

class ClockAnimationDriver final : public QAnimationDriver {
    Q_OBJECT
public:
    // Frames every 1/60 s of the clock's monotonic time.
    explicit ClockAnimationDriver(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~ClockAnimationDriver() override;

    qint64 elapsed() const override;
    static constexpr double frameInterval = 1.0 / 60.0;

protected:
    void start() override;
    void stop() override;

private:
    void scheduleFrame();
    void cancelFrame();

    std::shared_ptr<Clock> clock_;
    Duration origin_;
    Clock::Token frame_ = 0;
    // Cleared on destruction, so a frame already posted does nothing.
    std::shared_ptr<ClockAnimationDriver*> self_;
};

}  // namespace kestovar::ui
