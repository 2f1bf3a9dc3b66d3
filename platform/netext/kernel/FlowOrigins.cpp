/*
 * Shares one counted entry among flows of equal origin: the map finds the slot for a key, and the
 * slot counts its users. Slots are reused but never removed, so an index stays valid exactly while
 * it is held.
 */
#include "platform/netext/kernel/FlowOrigins.h"

namespace kestovar {

std::uint32_t FlowOrigins::hold(const FlowOrigin& origin) {
    const auto [found, added] = indices_.emplace(keyOf(origin), 0);
    if (added) {
        if (free_.empty()) {
            found->second = static_cast<std::uint32_t>(held_.size());
            held_.push_back({origin, 0});
        } else {
            found->second = free_.back();
            free_.pop_back();
            held_[found->second] = {origin, 0};
        }
    }
    ++held_[found->second].users;
    return found->second;
}

void FlowOrigins::release(std::uint32_t index) {
    // An unknown or already freed index is ignored, so no slot enters the free list twice.
    if (index >= held_.size() || held_[index].users == 0) return;
    if (--held_[index].users > 0) return;
    indices_.erase(keyOf(held_[index].origin));
    free_.push_back(index);
}

}  // namespace kestovar
