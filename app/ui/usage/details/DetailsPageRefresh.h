#pragma once
// What both details pages do while they are on screen: present their item to
// the model when they come on screen, and read it again every 2000 ms on the
// main queue's clock until they leave the screen (popped, or covered by a page
// pushed over them).
#include <functional>
#include <memory>

namespace kestovar {
class DispatchSourceTimer;
}

namespace kestovar::ui {

class DetailsPageRefresh {
public:
    static constexpr double kPeriod = 2.0;  // seconds

    // `present` runs when the page comes on screen, `tick` every period after.
    DetailsPageRefresh(std::function<void()> present, std::function<void()> tick);
    ~DetailsPageRefresh();
    DetailsPageRefresh(const DetailsPageRefresh&) = delete;
    DetailsPageRefresh& operator=(const DetailsPageRefresh&) = delete;

    void shown();
    void hidden();
    bool running() const { return timer_ != nullptr; }
    int ticks() const { return *ticks_; }

private:
    std::function<void()> present_;
    std::function<void()> tick_;
    std::shared_ptr<DispatchSourceTimer> timer_;
    std::shared_ptr<int> ticks_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestovar::ui
