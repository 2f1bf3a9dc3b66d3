#pragma once
// The flows a process owns, by identifier. Most processes own a few flows at a
// time, and a machine runs thousands of processes: the first few entries live
// inside the process itself, so finding, adding or dropping one of them reads
// no memory of its own (a hash map's bucket array and node are cold when the
// filter goes round many processes). Entries past those go to a hash map, so a
// process with thousands of flows still finds each in constant time.
// Iteration order is unspecified, as a hash map's is.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/coding/UUID.h"
#include "shared/model/RecycledMap.h"

namespace kestovar {

class Flow;

class ProcessFlows {
  public:
    using Map = RecycledMap<UUID, std::shared_ptr<Flow>>;
    using value_type = Map::value_type;
    static constexpr std::size_t kInline = 2;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ProcessFlows::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return index_ < owner_->inlineCount_ ? owner_->slot(index_) : *spilled_; }
        // Past the inline entries an iterator walks the hash map (an empty one when there is none).
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (index_ < owner_->inlineCount_) ++index_;
            else ++spilled_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_ && a.spilled_ == b.spilled_;
        }

      private:
        friend class ProcessFlows;
        const_iterator(const ProcessFlows* owner, std::size_t index, Map::const_iterator spilled)
            : owner_(owner), index_(index), spilled_(spilled) {}
        const ProcessFlows* owner_ = nullptr;
        std::size_t index_ = 0;
        Map::const_iterator spilled_;
    };

    ProcessFlows() = default;
    ~ProcessFlows() { clear(); }
    ProcessFlows(const ProcessFlows&) = delete;
    ProcessFlows& operator=(const ProcessFlows&) = delete;

    // False, and nothing stored, when the identifier is held already.
    bool tryEmplace(const UUID& identifier, const std::shared_ptr<Flow>& flow);
    // The flow given up, or null when the identifier is not held.
    std::shared_ptr<Flow> take(const UUID& identifier);
    void clear();

    std::size_t size() const { return inlineCount_ + spilledCount_; }
    bool empty() const { return size() == 0; }
    std::size_t count(const UUID& identifier) const { return find(identifier) != end() ? 1 : 0; }
    bool contains(const UUID& identifier) const { return count(identifier) != 0; }
    const_iterator find(const UUID& identifier) const;

    const_iterator begin() const { return {this, 0, spilled().begin()}; }
    const_iterator end() const { return {this, inlineCount_, spilled().end()}; }

  private:
    value_type& slot(std::size_t i) { return *std::launder(reinterpret_cast<value_type*>(&slots_[i])); }
    const value_type& slot(std::size_t i) const {
        return *std::launder(reinterpret_cast<const value_type*>(&slots_[i]));
    }
    std::size_t inlineIndex(const UUID& identifier) const;
    const Map& spilled() const;

    // Entries [0, inlineCount_) of `slots_` are alive; the rest is raw storage.
    // The counts come first: a look-up reads them with the first entry.
    std::uint32_t inlineCount_ = 0;
    std::uint32_t spilledCount_ = 0;
    struct alignas(value_type) Slot {
        std::byte bytes[sizeof(value_type)];
    };
    std::array<Slot, kInline> slots_;
    // Made when the inline places are full the first time.
    std::unique_ptr<Map> spilled_;
};

}  // namespace kestovar
