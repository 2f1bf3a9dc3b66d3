/*
 * Stores a process's flows in a few inline slots first and in a hash map once those are full. An
 * identifier lives in one of the two places, so look-ups, insertions and removals try the slots
 * before the map.
 */
#include "shared/model/ProcessFlows.h"

namespace kestovar {

// The shared empty map gives begin() and end() comparable iterators before any spill.
const ProcessFlows::Map& ProcessFlows::spilled() const {
    static const Map none;
    return spilled_ ? *spilled_ : none;
}

std::size_t ProcessFlows::inlineIndex(const UUID& identifier) const {
    for (std::size_t i = 0; i < inlineCount_; ++i)
        if (slot(i).first == identifier) return i;
    // Valid indexes are below kInline, so it can mean "not found".
    return kInline;
}

ProcessFlows::const_iterator ProcessFlows::find(const UUID& identifier) const {
    if (const auto i = inlineIndex(identifier); i != kInline) return {this, i, spilled().begin()};
    if (spilledCount_ == 0) return end();
    return {this, inlineCount_, spilled_->find(identifier)};
}

bool ProcessFlows::tryEmplace(const UUID& identifier, const std::shared_ptr<Flow>& flow) {
    if (inlineIndex(identifier) != kInline) return false;
    // Removals can free a slot while the map still holds entries, so both places are checked
    // before a free slot is used.
    if (spilledCount_ != 0 && spilled_->contains(identifier)) return false;
    if (inlineCount_ < kInline) {
        ::new (&slots_[inlineCount_]) value_type(identifier, flow);
        ++inlineCount_;
        return true;
    }
    if (!spilled_) spilled_ = std::make_unique<Map>();
    spilled_->try_emplace(identifier, flow);
    ++spilledCount_;
    return true;
}

std::shared_ptr<Flow> ProcessFlows::take(const UUID& identifier) {
    if (const auto i = inlineIndex(identifier); i != kInline) {
        auto flow = std::move(slot(i).second);
        // The last inline entry fills the hole, keeping the live ones first.
        const std::size_t last = inlineCount_ - 1;
        // The key is const, so the pair cannot be assigned: it is destroyed and rebuilt in place.
        // Taking slot 0 of two moves slot 1 into it and leaves a count of 1.
        std::destroy_at(&slot(i));
        if (i != last) {
            ::new (&slots_[i]) value_type(std::move(slot(last)));
            std::destroy_at(&slot(last));
        }
        --inlineCount_;
        return flow;
    }
    if (spilledCount_ == 0) return nullptr;
    const auto found = spilled_->find(identifier);
    if (found == spilled_->end()) return nullptr;
    auto flow = std::move(found->second);
    spilled_->erase(found);
    --spilledCount_;
    return flow;
}

void ProcessFlows::clear() {
    for (std::size_t i = 0; i < inlineCount_; ++i) std::destroy_at(&slot(i));
    inlineCount_ = 0;
    spilled_.reset();
    spilledCount_ = 0;
}

}  // namespace kestovar
