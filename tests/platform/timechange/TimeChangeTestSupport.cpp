/*
 * Each post bumps a per-name count under one mutex and wakes the waiters, so a test can block on
 * posts made by another thread. The link and thread helpers share no state with the recorder.
 */
#include "TimeChangeTestSupport.h"

#include <filesystem>

namespace kestovar::testing {

ChangeRecorder::ChangeRecorder(NotificationCenter& center) {
    for (auto name : {kSystemClockDidChangeNotification, kSystemTimeZoneDidChangeNotification}) {
        // No queue: recorded on the posting thread.
        observations_.push_back(center.addObserver(name, nullptr, [this, name] { record(name); }));
    }
}

void ChangeRecorder::record(std::string_view name) {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(name)];
    changed_.notify_all();
}

int ChangeRecorder::waitFor(std::string_view name, int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        const auto it = counts_.find(name);
        return it != counts_.end() && it->second >= count;
    });
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

int ChangeRecorder::count(std::string_view name) {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

void replaceLink(const std::filesystem::path& link, const std::string& target) {
    const auto staged = link.parent_path() / (link.filename().string() + ".staged");
    // A staged link left by an interrupted call would make create_symlink throw; removing a
    // missing one is no error.
    std::filesystem::remove(staged);
    std::filesystem::create_symlink(target, staged);
    // Renaming within one folder swaps the link atomically, so no watcher sees a moment without
    // it.
    std::filesystem::rename(staged, link);
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace kestovar::testing
