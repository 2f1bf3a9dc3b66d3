/*
 * Ends a publisher chain in a pair of callbacks. A non-null handlers_ marks the sink as live;
 * completion and cancel() both empty it through takeAll(), so the first of them wins and the other
 * finds nothing to do.
 */
#pragma once
// Included by platform/reactive/Publisher.h only.

namespace kestovar::reactive_detail {

// The end of a chain: asks for everything and hands it to two closures, which
// it releases when the stream ends or is cancelled.
template <typename T, typename E>
class Sink final : public Subscriber<T, E> {
public:
    Sink(std::function<void(const T&)> onValue, std::function<void(const Completion<E>&)> onCompletion)
        : handlers_(std::make_shared<const Handlers>(Handlers{std::move(onValue), std::move(onCompletion)})) {}

    void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            if (!subscription_ && handlers_) {
                subscription_ = subscription;
                accepted = true;
            }
        }
        if (accepted) {
            // Outside the lock, because values may arrive during this call and receiveValue()
            // locks mutex_.
            subscription->request(Demand::unlimited());
        } else {
            subscription->cancel();
        }
    }

    Demand receiveValue(const T& value) override {
        std::shared_ptr<const Handlers> handlers;
        {
            std::lock_guard lock(mutex_);
            // The copied pointer keeps the closures alive while one runs, even if the handler
            // itself cancels this sink.
            handlers = handlers_;
        }
        if (handlers && handlers->onValue) handlers->onValue(value);
        return Demand::none();
    }

    void receiveCompletion(const Completion<E>& completion) override {
        auto [handlers, subscription] = takeAll();
        if (handlers && handlers->onCompletion) handlers->onCompletion(completion);
    }

    void cancel() {
        auto [handlers, subscription] = takeAll();
        if (subscription) subscription->cancel();
    }

private:
    struct Handlers {
        std::function<void(const T&)> onValue;
        std::function<void(const Completion<E>&)> onCompletion;
    };
    std::pair<std::shared_ptr<const Handlers>, std::shared_ptr<Subscription>> takeAll() {
        std::lock_guard lock(mutex_);
        // Moving leaves both members null. The pair is built before the lock is released, while
        // the closures are destroyed later in the caller, so their destructors may call back into
        // the sink.
        return {std::move(handlers_), std::move(subscription_)};
    }

    std::mutex mutex_;
    std::shared_ptr<const Handlers> handlers_;
    std::shared_ptr<Subscription> subscription_;
};

}  // namespace kestovar::reactive_detail
