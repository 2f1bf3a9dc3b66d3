#pragma once
// A bounded key-value cache that forgets the least recently used entry once it
// holds more than its capacity. Every operation is constant time. Not locked:
// its owner serializes calls (a read reorders the entries too).
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "shared/util/DoublyLinkedList.h"

namespace kestovar {

template <typename Key, typename Value, typename Hash = std::hash<Key>, typename KeyEqual = std::equal_to<Key>>
class LRUCache {
public:
    struct CachePayload {
        Key key;
        Value value;
    };
    using List = DoublyLinkedList<CachePayload>;

    explicit LRUCache(std::int64_t capacity) : capacity_(capacity) {}

    // The value, made the most recently used; absent (and nothing changes) on a miss.
    std::optional<Value> getValue(const Key& key) {
        auto it = nodes_.find(key);
        if (it == nodes_.end()) return std::nullopt;
        list_.moveToHead(it->second);
        return it->second->payload.value;
    }

    // The value itself, made the most recently used, to read or change in place
    // without a copy; null (and nothing changes) on a miss. Valid until the entry leaves.
    Value* use(const Key& key) {
        auto it = nodes_.find(key);
        if (it == nodes_.end()) return nullptr;
        list_.moveToHead(it->second);
        return &it->second->payload.value;
    }

    // Stores the value as the most recently used; evicts at most one entry.
    void setValue(Value value, const Key& key) {
        if (auto it = nodes_.find(key); it != nodes_.end()) {
            it->second->payload = CachePayload{key, std::move(value)};
            list_.moveToHead(it->second);
        } else {
            nodes_.emplace(key, list_.addHead(CachePayload{key, std::move(value)}));
        }
        if (list_.count() > capacity_) {
            if (auto evicted = list_.removeTail()) nodes_.erase(evicted->payload.key);
        }
    }

    // The value without touching the order; null on a miss.
    const Value* peek(const Key& key) const {
        auto it = nodes_.find(key);
        return it == nodes_.end() ? nullptr : &it->second->payload.value;
    }

    // Forgets the entry; false when there was none.
    bool remove(const Key& key) {
        auto it = nodes_.find(key);
        if (it == nodes_.end()) return false;
        list_.remove(it->second);
        nodes_.erase(it);
        return true;
    }

    std::int64_t count() const { return list_.count(); }
    std::int64_t capacity() const { return capacity_; }
    // Most recently used first.
    const List& list() const { return list_; }

private:
    List list_;
    std::unordered_map<Key, typename List::Node*, Hash, KeyEqual> nodes_;
    const std::int64_t capacity_;
};

}  // namespace kestovar
