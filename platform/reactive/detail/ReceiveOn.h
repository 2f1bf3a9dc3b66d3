#pragma once
// Included by platform/reactive/Publisher.h only.

namespace kestovar::reactive_detail {

// Each value or completion becomes one work item on the queue, so deliveries
// keep their place among the queue's other work. Events are taken in arrival
// order; on a concurrent queue an item that finds another one delivering hands
// its event over to it, so order holds there too.
template <typename T, typename E>
class ReceiveOn final : public EventOperator<T, E> {
public:
    using Event = typename EventOperator<T, E>::Event;
    ReceiveOn(std::shared_ptr<Subscriber<T, E>> down, std::shared_ptr<DispatchQueue> queue)
        : EventOperator<T, E>(std::move(down)), queue_(std::move(queue)) {}

protected:
    void didEnd() override {
        std::lock_guard lock(this->mutex_);
        events_.clear();
    }

    void hold(Event event) override {
        {
            std::lock_guard lock(this->mutex_);
            if (this->done_) return;
            events_.push_back(std::move(event));
        }
        queue_->async([self = this->self(this)] { self->deliverOne(); });
    }

    void deliverOne() {
        std::unique_lock lock(this->mutex_);
        if (delivering_) {
            ++handedOver_;
            return;
        }
        delivering_ = true;
        for (;;) {
            if (!events_.empty() && !this->done_) {
                Event event = std::move(events_.front());
                events_.pop_front();
                lock.unlock();
                this->deliver(event);
                lock.lock();
            }
            if (handedOver_ == 0) break;
            --handedOver_;
        }
        delivering_ = false;
    }

private:
    std::shared_ptr<DispatchQueue> queue_;
    std::deque<Event> events_;
    bool delivering_ = false;
    int handedOver_ = 0;
};

}  // namespace kestovar::reactive_detail
