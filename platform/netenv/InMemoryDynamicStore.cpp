/*
 * Keeps dictionaries by key and Wi-Fi records by interface name behind one mutex, and reports
 * changes of watched keys. A writer of keys compares and stores under the lock, gathers the
 * affected keys, releases the lock and hands them to notify(), which takes it again just to copy
 * the handler and its queue. A change reported while no handler is set is dropped, not kept for
 * later.
 */
#include "platform/netenv/InMemoryDynamicStore.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

namespace kestovar {

std::optional<StoreDictionary> InMemoryDynamicStore::copyValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = contents_.find(key);
    if (it == contents_.end()) return std::nullopt;
    return it->second;
}

std::optional<WiFiInterfaceInfo> InMemoryDynamicStore::wifiInterface(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = wifi_.find(name);
    if (it == wifi_.end()) return std::nullopt;
    return it->second;
}

// Patterns are compiled before the lock is taken, so slow compilation holds up no reader. The
// group keeps alternatives together: with "a|b" the end anchor applies to both, where "a|b$" would
// let "ax" match through its first branch. A pattern that does not compile is skipped.
void InMemoryDynamicStore::setNotificationKeys(std::vector<std::string> keys, std::vector<std::string> patterns) {
    std::vector<RegularExpression> compiled;
    for (const auto& pattern : patterns) {
        // Whole-key matches: anchored at the start, and at the end by the pattern.
        if (auto expression = RegularExpression::compile("(?:" + pattern + ")$", RegularExpression::Anchoring::atStart))
            compiled.push_back(std::move(*expression));
    }
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
    patterns_ = std::move(compiled);
}

void InMemoryDynamicStore::setChangeHandler(ChangeHandler handler, std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    queue_ = std::move(queue);
}

// Needs mutex_ held by the caller; std::mutex is not recursive, so code already under the lock
// must use this and not isWatched().
bool InMemoryDynamicStore::watchedLocked(std::string_view key) const {
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return true;
    return std::any_of(patterns_.begin(), patterns_.end(), [&](const auto& p) { return p.matches(key); });
}

bool InMemoryDynamicStore::isWatched(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return watchedLocked(key);
}

void InMemoryDynamicStore::setValue(const std::string& key, StoreDictionary value) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        auto it = contents_.find(key);
        // Writing an equal value ends here, so it causes no notification.
        if (it != contents_.end() && it->second == value) return;
        contents_[key] = std::move(value);
        if (watchedLocked(key)) changed.push_back(key);
    }
    notify(std::move(changed));
}

void InMemoryDynamicStore::removeValue(const std::string& key) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        if (contents_.erase(key) == 0) return;
        if (watchedLocked(key)) changed.push_back(key);
    }
    notify(std::move(changed));
}

void InMemoryDynamicStore::setWiFiInterface(const std::string& name, std::optional<WiFiInterfaceInfo> info) {
    std::lock_guard lock(mutex_);
    if (info)
        wifi_[name] = std::move(*info);
    else
        wifi_.erase(name);
}

void InMemoryDynamicStore::replaceAll(Contents contents, WiFiInterfaces wifi) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        // Both comparisons need the old contents, so they come before the moves. This loop finds
        // added and different keys, the next one removed keys, so no key is listed twice.
        for (const auto& [key, value] : contents) {
            auto it = contents_.find(key);
            if ((it == contents_.end() || it->second != value) && watchedLocked(key)) changed.push_back(key);
        }
        for (const auto& [key, value] : contents_) {
            if (!contents.count(key) && watchedLocked(key)) changed.push_back(key);
        }
        contents_ = std::move(contents);
        wifi_ = std::move(wifi);
    }
    std::sort(changed.begin(), changed.end());
    notify(std::move(changed));
}

InMemoryDynamicStore::Contents InMemoryDynamicStore::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

void InMemoryDynamicStore::notify(std::vector<std::string> changed) {
    if (changed.empty()) return;
    ChangeHandler handler;
    std::shared_ptr<DispatchQueue> queue;
    {
        // Copied under the lock and called after it, so a handler may read or change the store
        // without deadlock.
        std::lock_guard lock(mutex_);
        handler = handler_;
        queue = queue_;
    }
    if (!handler) return;
    if (queue)
        queue->async([handler = std::move(handler), changed = std::move(changed)] { handler(changed); });
    else
        handler(changed);
}

}  // namespace kestovar
