#pragma once
// A subscriber for tests: records what arrives and asks for demand as told.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reactive/Reactive.h"

namespace kestovar::testing {

// The failure type of the publishers under test.
struct Failure {
    std::string reason;
};

template <typename T, typename E = Never>
class TestSubscriber : public Subscriber<T, E> {
public:
    // initialDemand is requested on subscription; perValue is answered to each value.
    explicit TestSubscriber(Demand initialDemand = Demand::unlimited(), Demand perValue = Demand::none())
        : initialDemand_(initialDemand), perValue_(perValue) {}

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        {
            std::lock_guard lock(mutex_);
            subscription_ = subscription;
            ++subscriptions_;
        }
        if (initialDemand_.isPositive()) subscription->request(initialDemand_);
    }
    Demand receiveValue(const T& value) override {
        std::lock_guard lock(mutex_);
        values_.push_back(value);
        return perValue_;
    }
    void receiveCompletion(const Completion<E>& completion) override {
        std::lock_guard lock(mutex_);
        completions_.push_back(completion);
    }

    void request(Demand demand) { subscription()->request(demand); }
    void cancel() { subscription()->cancel(); }

    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<Completion<E>> completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    bool finished() const {
        auto c = completions();
        return c.size() == 1 && c[0].isFinished();
    }
    int subscriptionCount() const {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    std::shared_ptr<Subscription> subscription() const {
        std::lock_guard lock(mutex_);
        return subscription_;
    }

private:
    Demand initialDemand_;
    Demand perValue_;
    mutable std::mutex mutex_;
    std::shared_ptr<Subscription> subscription_;
    int subscriptions_ = 0;
    std::vector<T> values_;
    std::vector<Completion<E>> completions_;
};

// Owns a TestSubscriber and cancels it when it goes out of scope, as a
// Cancellable does for a sink (a subscriber and its subscription hold each other).
template <typename T, typename E = Never>
class TestSubscription {
public:
    explicit TestSubscription(std::shared_ptr<TestSubscriber<T, E>> subscriber) : subscriber_(std::move(subscriber)) {}
    TestSubscription(TestSubscription&&) = default;
    ~TestSubscription() {
        if (subscriber_)
            if (auto s = subscriber_->subscription()) s->cancel();
    }
    TestSubscriber<T, E>* operator->() const { return subscriber_.get(); }

private:
    std::shared_ptr<TestSubscriber<T, E>> subscriber_;
};

template <typename T, typename E = Never>
TestSubscription<T, E> subscribeTest(const AnyPublisher<T, E>& publisher, Demand initialDemand = Demand::unlimited(),
                                     Demand perValue = Demand::none()) {
    auto subscriber = std::make_shared<TestSubscriber<T, E>>(initialDemand, perValue);
    publisher.subscribe(subscriber);
    return TestSubscription<T, E>(subscriber);
}

}  // namespace kestovar::testing
