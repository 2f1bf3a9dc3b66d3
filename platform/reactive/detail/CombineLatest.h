/*
 * Joins several publishers into one that emits a tuple of their newest values. start() gives the
 * downstream its subscription, then subscribes one Side per publisher, and a Side passes what it
 * receives to the shared parent under its index. The parent updates its state and queues the
 * result in the outbox under mutex_, then pumps after unlocking. The Sides own the parent and the
 * parent owns the upstream subscriptions, a cycle that lasts until completion or cancel() empties
 * upstreams_.
 */
#pragma once
// Included by platform/reactive/Publisher.h only.
#include <array>

namespace kestovar::reactive_detail {

template <typename E, typename... Ts>
class CombineLatest final : public Subscription, public std::enable_shared_from_this<CombineLatest<E, Ts...>> {
public:
    using Output = std::tuple<Ts...>;
    static constexpr std::size_t count = sizeof...(Ts);

    // The upstreams ask for everything; the downstream's demand is applied here,
    // holding the latest combination while it has none.
    template <typename... Publishers>
    void start(std::shared_ptr<Subscriber<Output, E>> down, const Publishers&... publishers) {
        outbox_.setDownstream(down);
        // Comes before the upstreams are subscribed, because one with a current value may deliver
        // during subscribe(). If the downstream cancels in here, done_ is set and attach() turns
        // the later subscriptions away.
        down->receiveSubscription(this->shared_from_this());
        subscribeAll(std::index_sequence_for<Ts...>{}, publishers...);
    }

    void request(Demand demand) override {
        outbox_.request(demand);
        outbox_.pump();
    }

    void cancel() override {
        auto upstreams = end();
        outbox_.cancel();
        for (auto& up : upstreams)
            if (up) up->cancel();
    }

private:
    template <std::size_t I>
    class Side final : public Subscriber<std::tuple_element_t<I, Output>, E> {
    public:
        explicit Side(std::shared_ptr<CombineLatest> parent) : parent_(std::move(parent)) {}
        void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
            parent_->template attach<I>(std::move(subscription));
        }
        Demand receiveValue(const std::tuple_element_t<I, Output>& value) override {
            parent_->template receive<I>(value);
            return Demand::none();
        }
        void receiveCompletion(const Completion<E>& completion) override { parent_->complete(completion); }

    private:
        std::shared_ptr<CombineLatest> parent_;
    };

    template <std::size_t... Is, typename... Publishers>
    void subscribeAll(std::index_sequence<Is...>, const Publishers&... publishers) {
        auto self = this->shared_from_this();
        (publishers.subscribe(std::make_shared<Side<Is>>(self)), ...);
    }

    template <std::size_t I>
    void attach(std::shared_ptr<Subscription> subscription) {
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            // Refuses a second subscription for the same index as well as one that arrives after
            // the end.
            if (!done_ && !upstreams_[I]) {
                upstreams_[I] = subscription;
                accepted = true;
            }
        }
        if (accepted) {
            // Called without the lock: a current-value subject sends its value inside request(),
            // which comes back through receive() and locks mutex_ again.
            subscription->request(Demand::unlimited());
        } else {
            subscription->cancel();
        }
    }

    template <std::size_t I>
    void receive(const std::tuple_element_t<I, Output>& value) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            std::get<I>(latest_) = value;
            // Nothing goes out until all inputs have a value. With two inputs, a=1 gives nothing,
            // b=10 gives (1, 10), then a=2 gives (2, 10).
            const bool complete = std::apply([](const auto&... v) { return (v.has_value() && ...); }, latest_);
            if (complete) outbox_.offer(std::apply([](const auto&... v) { return Output(*v...); }, latest_));
        }
        outbox_.pump();
    }

    void complete(const Completion<E>& completion) {
        std::array<std::shared_ptr<Subscription>, count> others;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            // A failure skips the count and ends the stream at once. With three inputs, the first
            // two finishes make finished_ 1 and 2 and return; the third makes it 3 and goes on.
            if (completion.isFinished() && ++finished_ < count) return;
            done_ = true;
            others.swap(upstreams_);
            outbox_.offerCompletion(completion);
        }
        if (completion.isFailure())
            for (auto& up : others)
                if (up) up->cancel();
        outbox_.pump();
    }

    // Later calls, or one after complete(), find the slots already emptied and return nulls, hence
    // the null check in cancel().
    std::array<std::shared_ptr<Subscription>, count> end() {
        std::array<std::shared_ptr<Subscription>, count> upstreams;
        std::lock_guard lock(mutex_);
        done_ = true;
        upstreams.swap(upstreams_);
        return upstreams;
    }

    std::mutex mutex_;
    std::array<std::shared_ptr<Subscription>, count> upstreams_;
    std::tuple<std::optional<Ts>...> latest_;
    std::size_t finished_ = 0;
    bool done_ = false;
    Outbox<Output, E> outbox_{true};
};

template <typename E, typename... Ts>
AnyPublisher<std::tuple<Ts...>, E> combineLatestOf(const AnyPublisher<Ts, E>&... publishers) {
    // Each subscriber gets its own CombineLatest, so latest values and finish counts are not
    // shared.
    return AnyPublisher<std::tuple<Ts...>, E>([publishers...](std::shared_ptr<Subscriber<std::tuple<Ts...>, E>> down) {
        std::make_shared<CombineLatest<E, Ts...>>()->start(std::move(down), publishers...);
    });
}

}  // namespace kestovar::reactive_detail
