#pragma once
// Included by platform/reactive/Publisher.h only.
#include <deque>

namespace kestovar::reactive_detail {

// Delivers values and one completion to a subscriber in the order they were
// offered, within its demand, one call at a time and without holding a lock
// while calling out. Whoever finds nobody delivering delivers everything
// queued, so a value sent from inside a handler comes after the current one.
// Without demand a value is dropped, or with keepLatest held (only the latest)
// until demand comes.
template <typename T, typename E>
class Outbox {
public:
    explicit Outbox(bool keepLatest) : keepLatest_(keepLatest) {}

    void setDownstream(std::shared_ptr<Subscriber<T, E>> downstream) {
        std::lock_guard lock(mutex_);
        downstream_ = std::move(downstream);
    }
    void offer(const T& value) {
        std::lock_guard lock(mutex_);
        if (terminated_ || completion_) return;
        if (demand_.isPositive()) {
            demand_.consumeOne();
            values_.push_back(value);
        } else if (keepLatest_) {
            latest_ = value;
        }
    }
    // Delivered after the queued values, regardless of demand.
    void offerCompletion(const Completion<E>& completion) {
        std::lock_guard lock(mutex_);
        if (terminated_ || completion_) return;
        completion_ = completion;
        latest_.reset();
    }
    void request(Demand demand) {
        std::lock_guard lock(mutex_);
        if (!terminated_) addDemand(demand);
    }
    // Nothing more is delivered (a value being delivered right now on another
    // thread still arrives); the subscriber is released.
    void cancel() {
        std::shared_ptr<Subscriber<T, E>> released;
        std::lock_guard lock(mutex_);
        terminated_ = true;
        values_.clear();
        latest_.reset();
        completion_.reset();
        released = std::move(downstream_);
    }
    // Returns true when this call delivered the completion.
    bool pump() {
        std::unique_lock lock(mutex_);
        if (delivering_) return false;
        delivering_ = true;
        bool completed = false;
        while (!terminated_ && downstream_) {
            if (!values_.empty()) {
                T value = std::move(values_.front());
                values_.pop_front();
                auto down = downstream_;
                lock.unlock();
                Demand more = down->receiveValue(value);
                lock.lock();
                if (!terminated_) addDemand(more);
            } else if (completion_) {
                Completion<E> completion = std::move(*completion_);
                completion_.reset();
                terminated_ = true;
                auto down = std::move(downstream_);
                lock.unlock();
                down->receiveCompletion(completion);
                lock.lock();
                completed = true;
            } else {
                break;
            }
        }
        delivering_ = false;
        return completed;
    }

private:
    void addDemand(Demand demand) {
        demand_ += demand;
        if (latest_ && demand_.isPositive()) {
            demand_.consumeOne();
            values_.push_back(std::move(*latest_));
            latest_.reset();
        }
    }

    std::mutex mutex_;
    std::shared_ptr<Subscriber<T, E>> downstream_;
    Demand demand_ = Demand::none();
    std::deque<T> values_;
    std::optional<T> latest_;
    std::optional<Completion<E>> completion_;
    const bool keepLatest_;
    bool delivering_ = false;
    bool terminated_ = false;
};

}  // namespace kestovar::reactive_detail
