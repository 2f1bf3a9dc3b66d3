#pragma once
// How often a program that keeps ending is started again: at most `count`
// times within a sliding window, so that a program that crashes at every start
// is not started for ever.
#include <chrono>
#include <cstddef>
#include <deque>

namespace kestovar {

class RestartBudget {
public:
    RestartBudget(std::size_t count, std::chrono::nanoseconds window) : count_(count), window_(window) {}

    // Whether one more restart at `now` (any steadily rising time) is within the budget; it is counted when so.
    bool take(std::chrono::nanoseconds now) {
        while (!restarts_.empty() && now - restarts_.front() >= window_) restarts_.pop_front();
        if (restarts_.size() >= count_) return false;
        restarts_.push_back(now);
        return true;
    }
    // Restarts counted within the window as of the last take().
    std::size_t recent() const { return restarts_.size(); }

private:
    std::size_t count_;
    std::chrono::nanoseconds window_;
    std::deque<std::chrono::nanoseconds> restarts_;
};

}  // namespace kestovar
