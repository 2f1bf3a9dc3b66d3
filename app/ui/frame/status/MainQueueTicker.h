#pragma once
// A repeating tick on the main queue, timed on the process clock: first after
// `firstDelay` seconds, then on a fixed grid every `interval` seconds. Stops
// when destroyed or stopped; a stopped ticker never ticks again.
#include <functional>
#include <memory>

namespace kestovar::ui {

class MainQueueTicker {
public:
    MainQueueTicker(double firstDelay, double interval, std::function<void()> tick);
    ~MainQueueTicker();
    MainQueueTicker(const MainQueueTicker&) = delete;
    MainQueueTicker& operator=(const MainQueueTicker&) = delete;

    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestovar::ui
