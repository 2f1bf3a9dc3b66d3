#pragma once
// Runs an observer on a queue of its own, on a manual clock, and records what it publishes.
#include <gtest/gtest.h>

#include <mutex>

#include "app/network/SystemConfigurationObserver.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/DefaultsKey.h"
#include "tests/platform/netenv/NetenvTestSupport.h"

namespace kestovar::testing {

class ObserverHarness {
public:
    ObserverHarness() {
        main_->setClock(clock_);
        userDefaults(DefaultsStore::standard).removePersistentDomain();
    }
    ~ObserverHarness() {
        onMain([&] {
            published_.reset();
            observer_.reset();
        });
        // A delayed update still waiting on the manual clock holds the queue, which
        // holds the clock: let it come due (it finds no observer) so both can go.
        clock_->advance(24 * 3600);
        main_->flush();
    }

    void start(SystemConfigurationObserver::Environment environment) {
        environment.mainQueue = main_;
        onMain([&] {
            observer_ = SystemConfigurationObserver::create(std::move(environment));
            published_ = std::make_unique<Cancellable>(observer_->changes().sink([this](const NetworkServicesDictionary& s) {
                std::lock_guard lock(mutex_);
                snapshots_.push_back(s);
            }));
        });
        settle();
    }
    void onMain(const std::function<void()>& work) { main_->sync(work); }
    void settle() {
        main_->flush();
        main_->flush();
    }
    void advance(double seconds) {
        clock_->advance(seconds);
        settle();
    }
    // What was published after the starting empty snapshot.
    std::vector<NetworkServicesDictionary> published() {
        std::lock_guard lock(mutex_);
        return {snapshots_.begin() + 1, snapshots_.end()};
    }
    SystemConfigurationObserver& observer() { return *observer_; }
    const std::shared_ptr<DispatchQueue>& main() const { return main_; }

private:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<DispatchQueue> main_ = DispatchQueue::make("local.test.ObserverMain");
    std::shared_ptr<SystemConfigurationObserver> observer_;
    std::unique_ptr<Cancellable> published_;
    std::mutex mutex_;
    std::vector<NetworkServicesDictionary> snapshots_;
};

}  // namespace kestovar::testing
