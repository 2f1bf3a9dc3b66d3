#pragma once
// The life of a subscription between its upstream and its downstream:
// waiting (no upstream subscription yet) -> relaying -> completed (final).
#include <memory>
#include <variant>

#include "platform/reactive/Publisher.h"

namespace kestovar {

class RelayState {
public:
    bool isWaiting() const { return std::holds_alternative<Waiting>(state_); }
    bool isRelaying() const { return std::holds_alternative<Relaying>(state_); }
    bool isCompleted() const { return std::holds_alternative<Completed>(state_); }

    // The upstream subscription while relaying, else null.
    std::shared_ptr<Subscription> subscription() const {
        auto* relaying = std::get_if<Relaying>(&state_);
        return relaying ? relaying->subscription : nullptr;
    }
    // Only from waiting: starts relaying `subscription` and answers true.
    bool relay(std::shared_ptr<Subscription> subscription) {
        if (!isWaiting()) return false;
        state_ = Relaying{std::move(subscription)};
        return true;
    }
    // Becomes completed; hands back the upstream subscription if it was relaying.
    std::shared_ptr<Subscription> complete() {
        auto previous = subscription();
        state_ = Completed{};
        return previous;
    }

private:
    struct Waiting {};
    struct Relaying {
        std::shared_ptr<Subscription> subscription;
    };
    struct Completed {};
    std::variant<Waiting, Relaying, Completed> state_;
};

}  // namespace kestovar
