/*
 * Operators driven by a clock and a dispatch queue: one waits for a pause, one shifts events in
 * time, one ends a stream that stays silent. The clock measures the interval and the resulting
 * action then runs on the queue. Cancelling a clock token cannot recall an action already queued,
 * so an action carries a generation or key that is checked again under mutex_ before it takes
 * effect. Values go downstream only after that lock is released, since the base class helpers lock
 * it too.
 */
#pragma once
// Included by platform/reactive/Publisher.h only.
#include <map>

namespace kestovar::reactive_detail {

// Runs `action(self)` on `queue` once `seconds` passed on `clock`; returns the
// clock token that cancels it. The clock entry holds the operator weakly.
template <typename Self, typename Action>
Clock::Token scheduleOn(const std::shared_ptr<Clock>& clock, const std::shared_ptr<DispatchQueue>& queue,
                        double seconds, const std::shared_ptr<Self>& self, Action action) {
    // A pending timer does not keep an abandoned operator alive, but once the work item is queued
    // it holds the operator strongly until it has run.
    return clock->schedule(clock->after(seconds), [weak = std::weak_ptr<Self>(self), queue, action] {
        if (auto strong = weak.lock()) queue->async([strong, action] { action(*strong); });
    });
}

// Passes on a value only when no newer one follows within seconds_. With 0.3 s and values at 0.0,
// 0.2 and 0.6, the first is replaced, the second is due at 0.5 and the third at 0.9.
template <typename T, typename E>
class Debounce final : public Operator<T, T, E> {
public:
    Debounce(std::shared_ptr<Subscriber<T, E>> down, double seconds, std::shared_ptr<DispatchQueue> queue)
        : Operator<T, T, E>(std::move(down)), seconds_(seconds), queue_(std::move(queue)), clock_(queue_->clock()) {}

    // Downstream demand is kept here; the upstream is asked for everything.
    void request(Demand demand) override {
        std::lock_guard lock(this->mutex_);
        // Nothing to deliver here: a value whose pause ended without demand is already gone, so
        // new demand counts only for later ones.
        demand_ += demand;
    }

    Demand receiveValue(const T& value) override {
        std::lock_guard lock(this->mutex_);
        if (this->done_ || upstreamEnded_) return Demand::none();
        latest_ = value;
        if (token_) clock_->cancel(token_);
        // If the old timer's action is already on the queue, it carries the previous number and
        // fire() ignores it.
        const auto generation = ++generation_;
        token_ = scheduleOn(clock_, queue_, seconds_, this->self(this),
                            [generation](Debounce& self) { self.fire(generation); });
        return Demand::none();
    }

    void receiveCompletion(const Completion<E>& completion) override {
        {
            std::lock_guard lock(this->mutex_);
            if (this->done_ || upstreamEnded_) return;
            // done_ is set only when the queued finish runs; until then this flag turns away
            // further values and completions. A value still waiting for its pause is discarded,
            // and the completion does not wait for the interval.
            upstreamEnded_ = true;
            dropPending();
        }
        queue_->async([self = this->self(this), completion] { self->finish(completion); });
    }

protected:
    void didSubscribe() override {
        // The only demand the upstream gets, because request() above keeps the downstream's own
        // demand here.
        if (auto up = this->upstream()) up->request(Demand::unlimited());
    }
    void didEnd() override {
        std::lock_guard lock(this->mutex_);
        dropPending();
    }

private:
    // The caller holds mutex_. A token_ of 0 means no timer is pending.
    void dropPending() {
        if (token_) clock_->cancel(token_);
        token_ = 0;
        ++generation_;
        latest_.reset();
    }

    void fire(std::uint64_t generation) {
        std::optional<T> value;
        {
            std::lock_guard lock(this->mutex_);
            if (this->done_ || generation != generation_ || !latest_) return;
            token_ = 0;
            value = std::move(latest_);
            // A moved-from optional still counts as holding a value, so it must be emptied
            // explicitly.
            latest_.reset();
            if (!demand_.isPositive()) return;  // nobody asked: dropped
            demand_.consumeOne();
        }
        Demand more = this->forward(*value);
        std::lock_guard lock(this->mutex_);
        // Extra demand stays in the local count instead of going upstream, which was already asked
        // for everything.
        demand_ += more;
    }

    const double seconds_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<Clock> clock_;
    Demand demand_ = Demand::none();
    std::optional<T> latest_;
    Clock::Token token_ = 0;
    std::uint64_t generation_ = 0;
    bool upstreamEnded_ = false;
};

// Gives each event its own timer and key, the completion included, so values held before it can
// still go out. With a 2 s delay, a value at 1.0 is due at 3.0 and a completion at 1.5 is due at
// 3.5. Demand passes straight to the upstream.
template <typename T, typename E>
class Delay final : public EventOperator<T, E> {
public:
    using Event = typename EventOperator<T, E>::Event;
    Delay(std::shared_ptr<Subscriber<T, E>> down, double seconds, std::shared_ptr<DispatchQueue> queue)
        : EventOperator<T, E>(std::move(down)), seconds_(seconds), queue_(std::move(queue)), clock_(queue_->clock()) {}

protected:
    void didEnd() override {
        // Declared before the lock, so the held events are destroyed after it is released.
        std::map<std::uint64_t, Held> dropped;
        std::lock_guard lock(this->mutex_);
        for (auto& [key, held] : held_) clock_->cancel(held.token);
        dropped.swap(held_);
    }

    void hold(Event event) override {
        std::lock_guard lock(this->mutex_);  // held while scheduling, so the fire finds its entry
        if (this->done_) return;
        const auto key = nextKey_++;
        auto token = scheduleOn(clock_, queue_, seconds_, this->self(this), [key](Delay& self) { self.release(key); });
        held_.emplace(key, Held{token, std::move(event)});
    }

private:
    struct Held {
        Clock::Token token;
        Event event;
    };

    void release(std::uint64_t key) {
        std::optional<Event> event;
        {
            std::lock_guard lock(this->mutex_);
            auto it = held_.find(key);
            // The stream ended after this action was queued, and didEnd() took the entry away.
            if (it == held_.end()) return;
            event.emplace(std::move(it->second.event));
            held_.erase(it);
        }
        this->deliver(*event);
    }

    const double seconds_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<Clock> clock_;
    std::map<std::uint64_t, Held> held_;
    std::uint64_t nextKey_ = 0;
};

// Expects its upstream to deliver on `queue` already (see AnyPublisher::timeout),
// so that values and the expiry never overlap.
template <typename T, typename E>
class Timeout final : public Operator<T, T, E> {
public:
    Timeout(std::shared_ptr<Subscriber<T, E>> down, double seconds, std::shared_ptr<DispatchQueue> queue,
            std::function<E()> customError)
        : Operator<T, T, E>(std::move(down)),
          seconds_(seconds),
          queue_(std::move(queue)),
          clock_(queue_->clock()),
          customError_(std::move(customError)) {}

    Demand receiveValue(const T& value) override {
        {
            std::lock_guard lock(this->mutex_);
            if (this->done_) return Demand::none();
            // The interval restarts before the value is handed on, so time spent in the
            // downstream's handler counts towards it.
            arm();
        }
        return this->forward(value);
    }

protected:
    void didSubscribe() override {
        std::lock_guard lock(this->mutex_);
        // The downstream may have cancelled, or the upstream completed, while the subscription was
        // being handed over; a timer must not start after that.
        if (!this->done_) arm();
    }
    void didEnd() override {
        std::lock_guard lock(this->mutex_);
        if (token_) clock_->cancel(token_);
        token_ = 0;
        ++generation_;
    }

private:
    // The caller holds mutex_. Raising the generation makes an expiry that is already queued
    // harmless: if timer 4 is waiting on the queue when a value arrives, generation_ becomes 5 and
    // expire(4) returns.
    void arm() {
        if (token_) clock_->cancel(token_);
        const auto generation = ++generation_;
        token_ = scheduleOn(clock_, queue_, seconds_, this->self(this),
                            [generation](Timeout& self) { self.expire(generation); });
    }

    void expire(std::uint64_t generation) {
        {
            std::lock_guard lock(this->mutex_);
            if (this->done_ || generation != generation_) return;
            token_ = 0;
        }
        // A stream that cannot fail has no error to build, so it finishes normally, as does one
        // without an error maker. The maker runs without the lock, and passing true cancels the
        // upstream before the downstream is completed.
        if constexpr (!std::is_same_v<E, Never>) {
            if (customError_) {
                this->finish(Completion<E>::failure(customError_()), true);
                return;
            }
        }
        this->finish(Completion<E>::finished(), true);
    }

    const double seconds_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::shared_ptr<Clock> clock_;
    const std::function<E()> customError_;
    Clock::Token token_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace kestovar::reactive_detail
