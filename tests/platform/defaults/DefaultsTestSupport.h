#pragma once
// Helpers for tests that use user defaults: a temporary config folder that the
// stores of the test use, and waiting for deliveries from other threads.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace kestovar::testing {

// Sets (or, with nullptr, unsets) an environment variable while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points the defaults of this process at a fresh folder while it lives.
class ScopedConfigDir {
public:
    ScopedConfigDir() : env_("KESTOVAR_CONFIG_DIR", dir_.path().c_str()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// The files that a corrupt `file` was set aside as ("<file>.corrupt-<time>").
inline std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> aside;
    const std::string prefix = file.filename().string() + ".corrupt-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(prefix)) aside.push_back(entry.path());
    return aside;
}

// Records what an observation delivers, from any thread.
template <typename T>
class Recorder {
public:
    std::function<void(const T&)> callback() {
        return [this](const T& value) {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
            changed_.notify_all();
        };
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    // Waits (up to a generous bound, for deliveries from watcher threads) until
    // the values delivered so far satisfy the predicate.
    bool waitUntil(const std::function<bool(const std::vector<T>&)>& satisfied) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return satisfied(values_); });
    }
    // Waits until the latest delivered value is `value`.
    bool waitForLatest(const T& value) {
        return waitUntil([&](const std::vector<T>& values) { return !values.empty() && values.back() == value; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

}  // namespace kestovar::testing
