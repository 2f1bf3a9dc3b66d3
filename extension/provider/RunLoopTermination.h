#pragma once
// Ends the filter program: main turns the main run loop while `running()`, and
// the provider's stop callback calls stop(), which clears it on the main queue
// so that the pending run of the loop returns.
#include <atomic>

namespace kestovar {

class RunLoopTermination {
  public:
    static RunLoopTermination& shared();
    virtual ~RunLoopTermination() = default;

    bool running() const { return running_.load(); }
    // Schedules, on the main queue, the end of the run loop.
    virtual void stop();

  protected:
    RunLoopTermination() = default;

  private:
    // Written on the main queue, read by main between runs of the loop.
    std::atomic<bool> running_{true};
};

}  // namespace kestovar
