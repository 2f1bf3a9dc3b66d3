#pragma once
// Pieces of the time-change tests: a temporary folder, a recorder of posted
// notifications that can be waited for, and a private message bus.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notify/NotificationCenter.h"
#include "tests/platform/dbus/BusTestSupport.h"

namespace kestovar::testing {

using TempFolder = TempDir;

// Counts the clock and zone notifications posted on a centre.
class ChangeRecorder {
public:
    explicit ChangeRecorder(NotificationCenter& center);
    // Waits (at most 10 s) until `name` was posted `count` times; returns the count then.
    int waitFor(std::string_view name, int count);
    int count(std::string_view name);

private:
    void record(std::string_view name);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int, std::less<>> counts_;
    std::vector<Cancellable> observations_;
};

// Replaces `link` with a symbolic link to `target` in one step (as timedated does).
void replaceLink(const std::filesystem::path& link, const std::string& target);

// Threads of this process.
int threadCount();



}  // namespace kestovar::testing
