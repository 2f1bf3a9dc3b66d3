#pragma once
// Included by platform/reactive/Publisher.h only.
#include <variant>

namespace kestovar::reactive_detail {

class EmptySubscription final : public Subscription {
public:
    void request(Demand) override {}
    void cancel() override {}
};

// An operator between one upstream and one downstream: a subscriber to the
// upstream and the subscription of the downstream. It never calls out while
// holding mutex_. Cancel and completion drop both ends, which breaks the
// reference cycle between the operator and its downstream.
template <typename In, typename Out, typename E>
class Operator : public Subscriber<In, E>,
                 public Subscription,
                 public std::enable_shared_from_this<Operator<In, Out, E>> {
public:
    explicit Operator(std::shared_ptr<Subscriber<Out, E>> downstream) : downstream_(std::move(downstream)) {}

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        std::shared_ptr<Subscriber<Out, E>> downstream;
        {
            std::lock_guard lock(mutex_);
            if (!upstream_ && !done_) {
                upstream_ = subscription;
                downstream = downstream_;
            }
        }
        if (!downstream) {  // a second upstream subscription, or already over
            subscription->cancel();
            return;
        }
        downstream->receiveSubscription(this->shared_from_this());
        didSubscribe();
    }

    void receiveCompletion(const Completion<E>& completion) override { finish(completion); }

    void request(Demand demand) override {
        if (auto up = upstream()) up->request(demand);
    }

    void cancel() override { end(nullptr, true); }

protected:
    // After the downstream has the subscription.
    virtual void didSubscribe() {}
    // After cancel or completion; drop timers and held values here.
    virtual void didEnd() {}

    std::shared_ptr<Subscription> upstream() {
        std::lock_guard lock(mutex_);
        return upstream_;
    }
    std::shared_ptr<Subscriber<Out, E>> downstream() {
        std::lock_guard lock(mutex_);
        return done_ ? nullptr : downstream_;
    }
    bool isDone() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    template <typename Self>
    std::shared_ptr<Self> self(Self*) {
        return std::static_pointer_cast<Self>(this->shared_from_this());
    }

    // Sends a value downstream; asks the upstream for the extra demand when told to.
    Demand forward(const Out& value) {
        auto down = downstream();
        return down ? down->receiveValue(value) : Demand::none();
    }
    void forwardAndRequestMore(const Out& value) {
        Demand more = forward(value);
        if (more.isPositive())
            if (auto up = upstream()) up->request(more);
    }

    // Ends the stream downstream, once. With cancelUpstream (the operator ends
    // it by itself, e.g. a timeout) the upstream is cancelled too.
    void finish(const Completion<E>& completion, bool cancelUpstream = false) { end(&completion, cancelUpstream); }

    std::mutex mutex_;
    bool done_ = false;

private:
    // Drops both ends once; then cancels the upstream and/or completes the downstream.
    void end(const Completion<E>* completion, bool cancelUpstream) {
        std::shared_ptr<Subscription> up;
        std::shared_ptr<Subscriber<Out, E>> down;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            up = std::move(upstream_);
            down = std::move(downstream_);
        }
        didEnd();
        if (cancelUpstream && up) up->cancel();
        if (completion && down) down->receiveCompletion(*completion);
    }

    std::shared_ptr<Subscription> upstream_;
    std::shared_ptr<Subscriber<Out, E>> downstream_;
};

// An operator that holds each value and the completion as one event and hands
// them on later (on a queue, after a delay), in order.
template <typename T, typename E>
class EventOperator : public Operator<T, T, E> {
public:
    using Operator<T, T, E>::Operator;
    using Event = std::variant<T, Completion<E>>;

    Demand receiveValue(const T& value) override {
        hold(Event(std::in_place_index<0>, value));
        return Demand::none();
    }
    void receiveCompletion(const Completion<E>& completion) override {
        hold(Event(std::in_place_index<1>, completion));
    }

protected:
    virtual void hold(Event event) = 0;
    void deliver(const Event& event) {
        if (event.index() == 0) {
            this->forwardAndRequestMore(std::get<0>(event));
        } else {
            this->finish(std::get<1>(event));
        }
    }
};

// Makes a publisher whose subscribers each get a new `Op` subscribed to `upstream`.
template <typename In, typename Out, typename E, typename Op, typename... Args>
AnyPublisher<Out, E> lift(AnyPublisher<In, E> upstream, Args... args) {
    return AnyPublisher<Out, E>([upstream = std::move(upstream), args...](std::shared_ptr<Subscriber<Out, E>> down) {
        upstream.subscribe(std::make_shared<Op>(std::move(down), args...));
    });
}

}  // namespace kestovar::reactive_detail
