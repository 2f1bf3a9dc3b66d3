/*
 * Operators that sit between a publisher and its subscriber and change or thin out the values on
 * their way down. Each takes a value in receiveValue and answers with a Demand: the one the
 * downstream returned, or one more value in place of a value it dropped.
 */
#pragma once
// Included by platform/reactive/Publisher.h only.

namespace kestovar::reactive_detail {

template <typename T, typename U, typename E>
class Map final : public Operator<T, U, E> {
public:
    Map(std::shared_ptr<Subscriber<U, E>> down, std::function<U(const T&)> transform)
        : Operator<T, U, E>(std::move(down)), transform_(std::move(transform)) {}

    Demand receiveValue(const T& value) override {
        // Without a downstream the transform does not run and no more values are asked for.
        auto down = this->downstream();
        return down ? down->receiveValue(transform_(value)) : Demand::none();
    }

private:
    std::function<U(const T&)> transform_;
};

template <typename T, typename E>
class Filter final : public Operator<T, T, E> {
public:
    Filter(std::shared_ptr<Subscriber<T, E>> down, std::function<bool(const T&)> isIncluded)
        : Operator<T, T, E>(std::move(down)), isIncluded_(std::move(isIncluded)) {}

    Demand receiveValue(const T& value) override {
        if (!isIncluded_(value)) return Demand::max(1);  // the dropped value's demand goes back upstream
        return this->forward(value);
    }

private:
    std::function<bool(const T&)> isIncluded_;
};

template <typename T, typename E>
class RemoveDuplicates final : public Operator<T, T, E> {
public:
    RemoveDuplicates(std::shared_ptr<Subscriber<T, E>> down, std::function<bool(const T&, const T&)> areEqual)
        : Operator<T, T, E>(std::move(down)), areEqual_(std::move(areEqual)) {}

    Demand receiveValue(const T& value) override {
        {
            // Comparing and updating last_ must be one step, but the lock ends before forward() so
            // downstream code does not run under it.
            std::lock_guard lock(this->mutex_);
            // The comparison is with the last value passed on: with a tolerance of 0.5, 1.0
            // passes, 1.4 is dropped and 1.8 passes.
            if (last_ && areEqual_(*last_, value)) return Demand::max(1);
            last_ = value;
        }
        return this->forward(value);
    }

private:
    std::function<bool(const T&, const T&)> areEqual_;
    std::optional<T> last_;
};

}  // namespace kestovar::reactive_detail
