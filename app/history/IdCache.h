#pragma once
// A least-recently-used map from a record's identity to its row id, so that
// every saved batch need not look up the rows of recently seen sessions,
// applications and domains.
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace kestovar {

template <typename Key, typename Hash = std::hash<Key>>
class IdCache {
public:
    explicit IdCache(size_t capacity) : capacity_(capacity) {}

    // The row id, marking the entry most recently used.
    std::optional<std::int64_t> get(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void put(const Key& key, std::int64_t id) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = id;
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(key, id);
        index_.emplace(key, order_.begin());
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void remove(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        order_.erase(it->second);
        index_.erase(it);
    }

    void clear() {
        order_.clear();
        index_.clear();
    }

    bool contains(const Key& key) const { return index_.count(key) != 0; }
    size_t size() const { return order_.size(); }
    size_t capacity() const { return capacity_; }

private:
    using Entry = std::pair<Key, std::int64_t>;
    size_t capacity_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace kestovar
