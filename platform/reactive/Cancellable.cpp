/*
 * Keeps the cancel action behind a pointer that is null once the action was taken, so cancel(),
 * destruction and move assignment together run it at most once.
 */
#include "platform/reactive/Publisher.h"

namespace kestovar {

Cancellable::Cancellable(std::function<void()> cancel)
    : cancel_(cancel ? std::make_unique<std::function<void()>>(std::move(cancel)) : nullptr) {}

Cancellable::Cancellable(std::shared_ptr<Subscription> subscription)
    : Cancellable(subscription ? std::function<void()>([subscription] { subscription->cancel(); })
                               : std::function<void()>()) {}

Cancellable& Cancellable::operator=(Cancellable&& other) noexcept {
    if (this != &other) {
        // The action held so far must run before it is replaced, or its subscription would go on.
        cancel();
        cancel_ = std::move(other.cancel_);
    }
    return *this;
}

Cancellable::~Cancellable() { cancel(); }

void Cancellable::cancel() {
    if (!cancel_) return;
    auto cancel = std::move(cancel_);  // cleared first: cancelling may destroy this object's owner
    (*cancel)();
}

void Cancellable::store(std::vector<Cancellable>& into) && { into.push_back(std::move(*this)); }

// Inactive objects all hold null and compare equal, so a set keeps at most one of them.
void Cancellable::store(std::set<Cancellable>& into) && { into.insert(std::move(*this)); }

}  // namespace kestovar
