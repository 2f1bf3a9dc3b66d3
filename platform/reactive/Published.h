#pragma once
// A published property: a value together with a stream of it. Subscribers get
// the current value at once, then every value set (equal ones too). The value
// is stored before it is sent, so a subscriber that reads the property sees
// the new value.
#include <concepts>

#include "platform/reactive/Subjects.h"

namespace kestovar {

template <typename T>
class Published {
public:
    Published()
        requires std::default_initializable<T>
        : subject_(T{}) {}
    explicit Published(T initial) : subject_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const { return subject_.value(); }
    void set(const T& value) { subject_.send(value); }
    Published& operator=(const T& value) {
        set(value);
        return *this;
    }

    AnyPublisher<T> publisher() const { return subject_; }

private:
    CurrentValueSubject<T> subject_;
};

}  // namespace kestovar
