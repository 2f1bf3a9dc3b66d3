#pragma once
// A two-way binding to a value the caller owns: read it, write it.
#include <functional>

namespace kestovar::ui {

template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

}  // namespace kestovar::ui
