#pragma once
// A change-stream operator that gathers prioritized items between ticks of a
// fixed interval, drops duplicates, and hands the downstream one array per tick,
// most urgent first. An immediate item makes the gathered items go out at once
// (on the scheduler, not inside the call that brought it).
//
//   auto batches = throttleCoalesce(subject.receiveOn(queue), 0.1, queue)
//                      .eraseToAnyPublisher()
//                      .receiveOn(DispatchQueue::main());
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/DispatchSource.h"
#include "platform/reactive/Publisher.h"
#include "shared/timing/Lock.h"
#include "shared/timing/PrioritizedItem.h"
#include "shared/timing/RelayState.h"

namespace kestovar {

// The subscription of one downstream subscriber. Fields are read and changed
// under `lock`; no call out (downstream, upstream) is made while it is held.
template <typename Element, typename Failure>
class ThrottleCoalesced final : public Subscriber<PrioritizedItem<Element>, Failure>,
                                public Subscription,
                                public std::enable_shared_from_this<ThrottleCoalesced<Element, Failure>> {
public:
    using Item = PrioritizedItem<Element>;
    using Downstream = Subscriber<std::vector<Element>, Failure>;

    // Makes the subscription and starts its tick: first at the scheduler's now
    // plus `interval` (seconds), then every `interval`. The tick holds the
    // subscription, which lives until the tick is cancelled.
    static std::shared_ptr<ThrottleCoalesced> make(std::shared_ptr<DispatchQueue> scheduler, double interval,
                                                   std::shared_ptr<Downstream> sub) {
        auto self = std::shared_ptr<ThrottleCoalesced>(
            new ThrottleCoalesced(std::move(scheduler), interval, std::move(sub)));
        self->startTick();
        return self;
    }

    // Upstream side.
    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        std::shared_ptr<Downstream> sub;
        const bool relayed = lock_.withLock([&] {
            if (!state_.relay(subscription)) return false;
            sub = sub_;
            return true;
        });
        if (!relayed) {
            subscription->cancel();  // a second subscription, or one after the end
            return;
        }
        if (sub) sub->receiveSubscription(this->shared_from_this());
    }

    Demand receiveValue(const Item& item) override {
        const bool relaying = lock_.withLock([&] {
            if (!state_.isRelaying()) return false;
            acc_.insert(item);  // an equal item already held stays
            return true;
        });
        if (relaying && item.priority == ItemPriority::immediate) {
            scheduler_->async([self = this->shared_from_this()] { self->send(); });
        }
        return Demand::none();
    }

    void receiveCompletion(const Completion<Failure>& completion) override {
        auto keep = this->shared_from_this();  // cancelling the tick drops its reference
        std::shared_ptr<Subscription> upstream;
        const bool wasRelaying = lock_.withLock([&] {
            const bool relaying = state_.isRelaying();
            upstream = state_.complete();
            return relaying;
        });
        if (!wasRelaying) return;
        if (upstream) upstream->cancel();
        std::optional<Cancellable> tick;
        std::shared_ptr<Downstream> sub;
        lock_.withLock([&] {
            acc_.clear();  // what was gathered since the last send is dropped
            tick = std::move(timeoutTask_);
            timeoutTask_.reset();
            sub = std::move(sub_);
        });
        tick.reset();
        if (sub) sub->receiveCompletion(completion);
    }

    // Downstream side.
    void request(Demand demand) override {
        auto upstream = lock_.withLock([&]() -> std::shared_ptr<Subscription> {
            if (!state_.isRelaying()) return nullptr;
            demand_ += demand;
            return state_.subscription();
        });
        // Sends nothing by itself: what is held goes out at the next tick or immediate send.
        if (upstream) upstream->request(Demand::unlimited());
    }

    void cancel() override {
        auto keep = this->shared_from_this();
        auto upstream = lock_.withLock([&] { return state_.complete(); });
        if (upstream) upstream->cancel();
        std::optional<Cancellable> tick;
        std::shared_ptr<Downstream> sub;
        lock_.withLock([&] {
            acc_.clear();
            tick = std::move(timeoutTask_);
            timeoutTask_.reset();
            sub = std::move(sub_);
        });
        tick.reset();
    }

    std::string description() const { return "ThrottleCoalesce"; }
    std::string debugDescription() const { return "ThrottleCoalesce"; }

private:
    ThrottleCoalesced(std::shared_ptr<DispatchQueue> scheduler, double interval, std::shared_ptr<Downstream> sub)
        : lock_(true), scheduler_(std::move(scheduler)), interval_(interval), sub_(std::move(sub)) {}

    void startTick() {
        auto clock = scheduler_->clock();
        auto timer = DispatchSourceTimer::make(scheduler_, clock);
        timer->schedule(clock->after(interval_), interval_);
        timer->setEventHandler([self = this->shared_from_this()] { self->send(); });
        timer->resume();
        lock_.withLock([&] { timeoutTask_.emplace([timer] { timer->cancel(); }); });
    }

    // Each tick and each immediate send.
    void send() {
        std::vector<Item> items;
        std::shared_ptr<Downstream> sub;
        const bool sending = lock_.withLock([&] {
            if (!state_.isRelaying() || !demand_.isPositive() || acc_.empty()) return false;  // never an empty array
            demand_.consumeOne();
            items.assign(acc_.begin(), acc_.end());
            acc_.clear();
            sub = sub_;
            return true;
        });
        if (!sending || !sub) return;
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return rawValue(a.priority) > rawValue(b.priority); });
        std::vector<Element> elements;
        elements.reserve(items.size());
        for (auto& item : items) elements.push_back(std::move(item.element));
        const Demand more = sub->receiveValue(elements);
        lock_.withLock([&] { demand_ += more; });
    }

    Lock lock_;
    const std::shared_ptr<DispatchQueue> scheduler_;
    const double interval_;
    std::shared_ptr<Downstream> sub_;
    RelayState state_;
    Demand demand_ = Demand::none();
    std::optional<Cancellable> timeoutTask_;
    std::unordered_set<Item> acc_;
};

// The stream description: upstream, interval (seconds) and scheduler. A
// publisher of arrays of elements with the upstream's failure type.
template <typename Element, typename E = Never>
struct ThrottleCoalesce {
    using Output = std::vector<Element>;
    using Failure = E;

    AnyPublisher<PrioritizedItem<Element>, E> upstream;
    double interval;
    std::shared_ptr<DispatchQueue> scheduler;

    // One ThrottleCoalesced per subscriber, subscribed to the upstream.
    void subscribe(std::shared_ptr<Subscriber<Output, Failure>> subscriber) const {
        upstream.subscribe(ThrottleCoalesced<Element, E>::make(scheduler, interval, std::move(subscriber)));
    }
    AnyPublisher<Output, Failure> eraseToAnyPublisher() const {
        return AnyPublisher<Output, Failure>([self = *this](std::shared_ptr<Subscriber<Output, Failure>> s) {
            self.subscribe(std::move(s));
        });
    }
};

template <typename Element, typename Failure>
ThrottleCoalesce<Element, Failure> throttleCoalesce(AnyPublisher<PrioritizedItem<Element>, Failure> upstream,
                                                    double interval, std::shared_ptr<DispatchQueue> scheduler) {
    return ThrottleCoalesce<Element, Failure>{std::move(upstream), interval, std::move(scheduler)};
}

}  // namespace kestovar
