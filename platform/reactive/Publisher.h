#pragma once
// Change streams: publishers, subscribers and subscriptions with demand, in
// the style the rest of the system was designed with. A publisher hands each
// subscriber a Subscription; the subscriber asks it for a number of values
// (Demand) and gets at most that many, then maybe one completion (finished or
// a failure). Cancelling stops delivery and releases the chain.
//
// AnyPublisher<T, E> is the one publisher type that operators return; the
// subjects (Subjects.h) are publishers too. Include "platform/reactive/Reactive.h".
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

// How many more values a subscriber wants: a count or unlimited.
class Demand {
public:
    static constexpr Demand none() { return Demand(0); }
    static constexpr Demand unlimited() { return Demand(unlimitedCount); }
    static constexpr Demand max(std::size_t count) { return Demand(count); }

    constexpr bool isUnlimited() const { return count_ == unlimitedCount; }
    constexpr bool isNone() const { return count_ == 0; }
    constexpr bool isPositive() const { return count_ > 0; }
    // The count; SIZE_MAX when unlimited.
    constexpr std::size_t count() const { return count_; }

    // Saturating: unlimited stays unlimited, an overflowing sum becomes unlimited.
    constexpr Demand operator+(Demand other) const {
        if (isUnlimited() || other.isUnlimited() || count_ > unlimitedCount - other.count_) return unlimited();
        return Demand(count_ + other.count_);
    }
    constexpr Demand& operator+=(Demand other) { return *this = *this + other; }
    // Takes one value's worth; unlimited stays unlimited, none stays none.
    constexpr void consumeOne() {
        if (!isUnlimited() && count_ > 0) --count_;
    }
    constexpr bool operator==(const Demand&) const = default;

private:
    static constexpr std::size_t unlimitedCount = std::numeric_limits<std::size_t>::max();
    constexpr explicit Demand(std::size_t count) : count_(count) {}
    std::size_t count_;
};

// The failure type of streams that never fail.
struct Never {
    Never() = delete;
};

template <typename E>
class Completion {
public:
    static Completion finished() { return Completion(); }
    static Completion failure(E error) { return Completion(std::move(error)); }
    bool isFinished() const { return !error_.has_value(); }
    bool isFailure() const { return error_.has_value(); }
    const E& error() const { return *error_; }

private:
    Completion() = default;
    explicit Completion(E error) : error_(std::move(error)) {}
    std::optional<E> error_;
};

class Subscription {
public:
    virtual ~Subscription() = default;
    virtual void request(Demand demand) = 0;
    virtual void cancel() = 0;
};

template <typename T, typename E = Never>
class Subscriber {
public:
    virtual ~Subscriber() = default;
    // Called once, first. The subscriber requests values through it.
    virtual void receiveSubscription(std::shared_ptr<Subscription> subscription) = 0;
    // Returns how many values it wants in addition to what it asked for before.
    virtual Demand receiveValue(const T& value) = 0;
    virtual void receiveCompletion(const Completion<E>& completion) = 0;
};

// Cancels its subscription when destroyed (or on cancel()). Move-only; keep it
// in a field, a vector or a set for as long as the values should come.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel);
    explicit Cancellable(std::shared_ptr<Subscription> subscription);
    Cancellable(Cancellable&& other) noexcept = default;
    Cancellable& operator=(Cancellable&& other) noexcept;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable();

    // Idempotent.
    void cancel();
    bool isActive() const { return cancel_ != nullptr; }

    void store(std::vector<Cancellable>& into) &&;
    void store(std::set<Cancellable>& into) &&;

    // Ordered by identity, for sets.
    friend bool operator<(const Cancellable& a, const Cancellable& b) {
        return std::less<const void*>()(a.cancel_.get(), b.cancel_.get());
    }

private:
    std::unique_ptr<std::function<void()>> cancel_;
};

template <typename T, typename E = Never>
class AnyPublisher;

// Anything with Output, Failure and subscribe(shared_ptr<Subscriber<Output, Failure>>).
template <typename P>
concept PublisherType = requires(const P& p, std::shared_ptr<Subscriber<typename P::Output, typename P::Failure>> s) {
    p.subscribe(s);
};

template <typename T, typename E>
class AnyPublisher {
public:
    using Output = T;
    using Failure = E;
    using SubscribeFunction = std::function<void(std::shared_ptr<Subscriber<T, E>>)>;

    // A publisher that never sends anything (it still hands out a subscription).
    AnyPublisher();
    explicit AnyPublisher(SubscribeFunction subscribe) : subscribe_(std::move(subscribe)) {}
    template <PublisherType P>
        requires(std::is_same_v<typename P::Output, T> && std::is_same_v<typename P::Failure, E> &&
                 !std::is_base_of_v<AnyPublisher, P>)
    AnyPublisher(P publisher)
        : subscribe_([publisher = std::move(publisher)](std::shared_ptr<Subscriber<T, E>> s) {
              publisher.subscribe(std::move(s));
          }) {}

    void subscribe(std::shared_ptr<Subscriber<T, E>> subscriber) const { subscribe_(std::move(subscriber)); }
    AnyPublisher<T, E> eraseToAnyPublisher() const { return *this; }

    // Requests unlimited values. The handlers run on the thread that delivers;
    // they are released when the subscription ends.
    template <typename ValueHandler>
    Cancellable sink(ValueHandler receiveValue) const;
    template <typename ValueHandler, typename CompletionHandler>
    Cancellable sink(ValueHandler receiveValue, CompletionHandler receiveCompletion) const;

    template <typename F>
    auto map(F transform) const -> AnyPublisher<std::decay_t<std::invoke_result_t<F&, const T&>>, E>;
    template <typename Predicate>
    AnyPublisher filter(Predicate isIncluded) const;
    // Drops a value equal to the previous one delivered.
    AnyPublisher removeDuplicates() const;
    template <typename Equal>
    AnyPublisher removeDuplicates(Equal areEqual) const;

    // Delivers values and completion on `queue`, in order. The subscription
    // itself is handed over on the subscribing thread.
    AnyPublisher receiveOn(std::shared_ptr<DispatchQueue> queue) const;
    // Delivers a value once `seconds` passed without a newer one (on `queue`,
    // timed on its clock). A completion is delivered on `queue` and drops a value
    // still waiting.
    AnyPublisher debounce(double seconds, std::shared_ptr<DispatchQueue> queue) const;
    // Delivers each value and the completion `seconds` later on `queue`.
    AnyPublisher delay(double seconds, std::shared_ptr<DispatchQueue> queue) const;
    // Ends the stream when no value came for `seconds` since the subscription or
    // the last value: finished, or the failure that `customError` makes. Values
    // and completion are delivered on `queue`.
    AnyPublisher timeout(double seconds, std::shared_ptr<DispatchQueue> queue,
                         std::function<E()> customError = nullptr) const;
    // Once every publisher has sent a value, sends a tuple of the latest values
    // of all on each new value. Finishes when all finished; fails when one fails.
    template <typename... Us>
    AnyPublisher<std::tuple<T, Us...>, E> combineLatest(const AnyPublisher<Us, E>&... others) const;

private:
    SubscribeFunction subscribe_;
};

}  // namespace kestovar

// Operator implementations (they rely on the declarations above).
#include "platform/reactive/detail/Operator.h"
#include "platform/reactive/detail/Outbox.h"
#include "platform/reactive/detail/Sink.h"
#include "platform/reactive/detail/Transforms.h"
#include "platform/reactive/detail/ReceiveOn.h"
#include "platform/reactive/detail/Timed.h"
#include "platform/reactive/detail/CombineLatest.h"

namespace kestovar {

template <typename T, typename E>
AnyPublisher<T, E>::AnyPublisher()
    : subscribe_([](std::shared_ptr<Subscriber<T, E>> s) {
          s->receiveSubscription(std::make_shared<reactive_detail::EmptySubscription>());
      }) {}

template <typename T, typename E>
template <typename ValueHandler>
Cancellable AnyPublisher<T, E>::sink(ValueHandler receiveValue) const {
    static_assert(std::is_same_v<E, Never>, "this stream can fail: pass a completion handler too");
    return sink(std::move(receiveValue), [](const Completion<E>&) {});
}

template <typename T, typename E>
template <typename ValueHandler, typename CompletionHandler>
Cancellable AnyPublisher<T, E>::sink(ValueHandler receiveValue, CompletionHandler receiveCompletion) const {
    auto sink = std::make_shared<reactive_detail::Sink<T, E>>(std::function<void(const T&)>(std::move(receiveValue)),
                                                              std::function<void(const Completion<E>&)>(
                                                                  std::move(receiveCompletion)));
    subscribe(sink);
    return Cancellable([sink] { sink->cancel(); });
}

template <typename T, typename E>
template <typename F>
auto AnyPublisher<T, E>::map(F transform) const -> AnyPublisher<std::decay_t<std::invoke_result_t<F&, const T&>>, E> {
    using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
    return reactive_detail::lift<T, U, E, reactive_detail::Map<T, U, E>>(*this, std::function<U(const T&)>(std::move(transform)));
}

template <typename T, typename E>
template <typename Predicate>
AnyPublisher<T, E> AnyPublisher<T, E>::filter(Predicate isIncluded) const {
    return reactive_detail::lift<T, T, E, reactive_detail::Filter<T, E>>(
        *this, std::function<bool(const T&)>(std::move(isIncluded)));
}

template <typename T, typename E>
AnyPublisher<T, E> AnyPublisher<T, E>::removeDuplicates() const {
    return removeDuplicates([](const T& a, const T& b) { return a == b; });
}

template <typename T, typename E>
template <typename Equal>
AnyPublisher<T, E> AnyPublisher<T, E>::removeDuplicates(Equal areEqual) const {
    return reactive_detail::lift<T, T, E, reactive_detail::RemoveDuplicates<T, E>>(
        *this, std::function<bool(const T&, const T&)>(std::move(areEqual)));
}

template <typename T, typename E>
AnyPublisher<T, E> AnyPublisher<T, E>::receiveOn(std::shared_ptr<DispatchQueue> queue) const {
    return reactive_detail::lift<T, T, E, reactive_detail::ReceiveOn<T, E>>(*this, std::move(queue));
}

template <typename T, typename E>
AnyPublisher<T, E> AnyPublisher<T, E>::debounce(double seconds, std::shared_ptr<DispatchQueue> queue) const {
    return reactive_detail::lift<T, T, E, reactive_detail::Debounce<T, E>>(*this, seconds, std::move(queue));
}

template <typename T, typename E>
AnyPublisher<T, E> AnyPublisher<T, E>::delay(double seconds, std::shared_ptr<DispatchQueue> queue) const {
    return reactive_detail::lift<T, T, E, reactive_detail::Delay<T, E>>(*this, seconds, std::move(queue));
}

template <typename T, typename E>
AnyPublisher<T, E> AnyPublisher<T, E>::timeout(double seconds, std::shared_ptr<DispatchQueue> queue,
                                               std::function<E()> customError) const {
    // Values travel to the queue first, so that the timer and the values never race.
    auto onQueue = receiveOn(queue);
    return reactive_detail::lift<T, T, E, reactive_detail::Timeout<T, E>>(std::move(onQueue), seconds, std::move(queue),
                                                                           std::move(customError));
}

template <typename T, typename E>
template <typename... Us>
AnyPublisher<std::tuple<T, Us...>, E> AnyPublisher<T, E>::combineLatest(const AnyPublisher<Us, E>&... others) const {
    return reactive_detail::combineLatestOf<E>(*this, others...);
}

// combineLatest(a, b, ...) as a free function.
template <typename T, typename E, typename... Us>
AnyPublisher<std::tuple<T, Us...>, E> combineLatest(const AnyPublisher<T, E>& first,
                                                    const AnyPublisher<Us, E>&... others) {
    return first.combineLatest(others...);
}

}  // namespace kestovar
