#pragma once
// A two-way binding of a view to a value it does not own: read it, write it,
// and, where the owner publishes them, hear of every value written (by the
// view or anyone else).
#include <functional>

#include "platform/reactive/Published.h"

namespace kestovar::ui {

template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
    // The current value first, then every value set.
    AnyPublisher<T> changes{};

    static Binding to(Published<T>& value) {
        return {[&value] { return value.get(); }, [&value](const T& v) { value = v; }, value.publisher()};
    }
};

}  // namespace kestovar::ui
