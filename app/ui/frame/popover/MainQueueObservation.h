#pragma once
// A settings key observed for a main-thread object: the current value at once,
// each later change on the main queue (a write may come from any thread), and
// nothing once the owner's lifetime token is gone.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "shared/settings/DefaultsKey.h"

namespace kestovar::ui {

template <typename T>
[[nodiscard]] DefaultsObservation observeOnMain(const Key<T>& key, std::weak_ptr<void> lifetime,
                                                std::function<void(const T&)> apply) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    return key.observe([first, lifetime, apply = std::move(apply)](const T& value) {
        if (first->exchange(false)) {
            apply(value);
            return;
        }
        DispatchQueue::main()->async([lifetime, apply, value] {
            if (lifetime.lock()) apply(value);
        });
    });
}

}  // namespace kestovar::ui
