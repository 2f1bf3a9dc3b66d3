#pragma once
// Items of a coalescing stream, each with the urgency of its delivery.
#include <cstddef>
#include <functional>

#include "shared/util/HashCombine.h"

namespace kestovar {

// In increasing urgency. `defered` is spelt so on purpose (one r).
enum class ItemPriority : int {
    defered = -1,   // gathered like base, sorted after it
    base = 0,       // gathered and sent at the next tick
    immediate = 1,  // gathered, and makes what is held go out at once
};

constexpr int rawValue(ItemPriority priority) { return static_cast<int>(priority); }

template <typename Element>
struct PrioritizedItem {
    Element element;
    ItemPriority priority = ItemPriority::base;

    // Element and priority both count: one element with two priorities is two items.
    friend bool operator==(const PrioritizedItem& a, const PrioritizedItem& b) {
        return a.element == b.element && a.priority == b.priority;
    }
};

}  // namespace kestovar

// The element's hash, then the priority's raw value combined into it.
template <typename Element>
struct std::hash<kestovar::PrioritizedItem<Element>> {
    std::size_t operator()(const kestovar::PrioritizedItem<Element>& item) const {
        std::size_t seed = std::hash<Element>()(item.element);
        const std::size_t priority = std::hash<int>()(kestovar::rawValue(item.priority));
        kestovar::hashCombine(seed, priority);
        return seed;
    }
};
