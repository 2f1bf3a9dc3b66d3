#pragma once
// Subjects: publishers that code sends values into, from any thread.
//
// A subject is a handle: copies share one subject (as a reference type would).
// Each subscriber gets the values in send order, one call at a time, on the
// thread that sends (a send made from inside a handler is delivered after that
// handler returns). Use receiveOn() for delivery on a queue.
#include <algorithm>

#include "platform/reactive/Publisher.h"

namespace kestovar {

namespace reactive_detail {

template <typename T, typename E>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<T, E>> {
public:
    // With a current value, a new subscriber gets it first and a subscriber
    // without demand keeps the latest value for when it asks.
    explicit SubjectCore(std::optional<T> current) : hasCurrent_(current.has_value()), current_(std::move(current)) {}

    void subscribe(std::shared_ptr<Subscriber<T, E>> subscriber) {
        auto conduit = std::make_shared<Conduit>(this->weak_from_this(), hasCurrent_);
        conduit->outbox.setDownstream(subscriber);
        {
            std::lock_guard lock(mutex_);
            if (completion_) {
                conduit->outbox.offerCompletion(*completion_);
            } else {
                conduits_.push_back(conduit);
                if (hasCurrent_) conduit->outbox.offer(*current_);  // no demand yet: kept until asked
            }
        }
        subscriber->receiveSubscription(conduit);
        conduit->pump();  // a completed subject completes the new subscriber at once
    }

    void send(const T& value) {
        std::vector<std::shared_ptr<Conduit>> targets;
        {
            std::lock_guard lock(mutex_);
            if (completion_) return;
            if (hasCurrent_) current_ = value;
            targets = conduits_;
            // Queued under the lock, so every subscriber sees the sends in one order.
            for (auto& conduit : targets) conduit->outbox.offer(value);
        }
        for (auto& conduit : targets) conduit->pump();
    }

    void send(const Completion<E>& completion) {
        std::vector<std::shared_ptr<Conduit>> targets;
        {
            std::lock_guard lock(mutex_);
            if (completion_) return;
            completion_ = completion;
            targets.swap(conduits_);
            for (auto& conduit : targets) conduit->outbox.offerCompletion(completion);
        }
        for (auto& conduit : targets) conduit->pump();
    }

    T value() const {
        std::lock_guard lock(mutex_);
        return *current_;
    }

    std::size_t subscriptionCount() const {
        std::lock_guard lock(mutex_);
        return conduits_.size();
    }

private:
    struct Conduit final : Subscription {
        Conduit(std::weak_ptr<SubjectCore> subject, bool keepLatest) : outbox(keepLatest), subject(std::move(subject)) {}
        void request(Demand demand) override {
            outbox.request(demand);
            pump();
        }
        void cancel() override {
            outbox.cancel();
            detach();
        }
        void pump() {
            if (outbox.pump()) detach();
        }
        void detach() {
            if (auto core = subject.lock()) core->remove(this);
        }
        Outbox<T, E> outbox;
        std::weak_ptr<SubjectCore> subject;
    };

    void remove(const Conduit* conduit) {
        std::shared_ptr<Conduit> removed;  // released after the lock
        std::lock_guard lock(mutex_);
        auto it = std::find_if(conduits_.begin(), conduits_.end(), [&](const auto& c) { return c.get() == conduit; });
        if (it == conduits_.end()) return;
        removed = std::move(*it);
        conduits_.erase(it);
    }

    mutable std::mutex mutex_;
    const bool hasCurrent_;
    std::optional<T> current_;
    std::optional<Completion<E>> completion_;
    std::vector<std::shared_ptr<Conduit>> conduits_;
};

}  // namespace reactive_detail

namespace reactive_detail {

// What both subjects are: a publisher over one shared core.
template <typename T, typename E>
class SubjectHandle : public AnyPublisher<T, E> {
public:
    void send(const T& value) const { core_->send(value); }
    void send(const Completion<E>& completion) const { core_->send(completion); }
    std::size_t subscriptionCount() const { return core_->subscriptionCount(); }

protected:
    using Core = SubjectCore<T, E>;
    explicit SubjectHandle(std::shared_ptr<Core> core)
        : AnyPublisher<T, E>([core](std::shared_ptr<Subscriber<T, E>> s) { core->subscribe(std::move(s)); }),
          core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

}  // namespace reactive_detail

// Sends each value to the subscribers present at that moment; subscribers
// without demand miss it. After a completion, sends are ignored and new
// subscribers get the completion at once.
template <typename T, typename E = Never>
class PassthroughSubject : public reactive_detail::SubjectHandle<T, E> {
public:
    PassthroughSubject() : reactive_detail::SubjectHandle<T, E>(std::make_shared<typename Base::Core>(std::nullopt)) {}

private:
    using Base = reactive_detail::SubjectHandle<T, E>;
};

// Holds a current value: a new subscriber gets it first, then every value sent
// (send() sets the current value).
template <typename T, typename E = Never>
class CurrentValueSubject : public reactive_detail::SubjectHandle<T, E> {
public:
    explicit CurrentValueSubject(T initial)
        : reactive_detail::SubjectHandle<T, E>(std::make_shared<typename Base::Core>(std::move(initial))) {}

    T value() const { return this->core_->value(); }

private:
    using Base = reactive_detail::SubjectHandle<T, E>;
};

}  // namespace kestovar
