#pragma once
// Shared by the shell's tests: temporary folders for every variable the
// programs read, a ManualClock as the process clock with the main queue
// drained by the test thread, and scripted alerts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/frame/base/Alerts.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar::shell_test {

// The settings store keeps the folder it first opened for the whole process,
// so the tests of one binary share one settings folder, removed after the last test.
class SettingsFolder : public ::testing::Environment {
public:
    void SetUp() override { dir_ = std::make_unique<testing::TempDir>(); }
    void TearDown() override { dir_.reset(); }
    std::filesystem::path path() const { return dir_ ? dir_->path() : std::filesystem::path(); }

private:
    std::unique_ptr<testing::TempDir> dir_;
};
inline SettingsFolder* const settingsFolder =
    static_cast<SettingsFolder*>(::testing::AddGlobalTestEnvironment(new SettingsFolder));

// Every other folder variable of the programs points into one temporary folder.
class Sandbox {
public:
    Sandbox() {
        env_.set("KESTOVAR_CONFIG_DIR", settingsFolder->path().string());
        for (const char* name : {"HOME", "KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const auto folder = dir_.path() / name;
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            env_.set(name, folder.string());
        }
        env_.set("KESTOVAR_RUN_MODE", std::string("session"));
    }
    std::filesystem::path folder(const char* variable) const { return dir_.path() / variable; }
    const std::filesystem::path& root() const { return dir_.path(); }
    testing::EnvOverrides& env() { return env_; }

private:
    testing::TempDir dir_;
    testing::EnvOverrides env_;
};

// Installs scripted alerts as the process's alerts while it lives.
class ScopedScriptedAlerts {
public:
    ScopedScriptedAlerts() : previous_(ui::Alerts::shared()) { ui::Alerts::setShared(alerts_); }
    ~ScopedScriptedAlerts() { ui::Alerts::setShared(previous_); }
    ui::ScriptedAlerts& operator*() const { return *alerts_; }
    ui::ScriptedAlerts* operator->() const { return alerts_.get(); }

private:
    std::shared_ptr<ui::ScriptedAlerts> alerts_ = std::make_shared<ui::ScriptedAlerts>();
    std::shared_ptr<ui::Alerts> previous_;
};

// Virtual time: the main queue is run by the test thread, after `others`.
class VirtualTime {
public:
    explicit VirtualTime(std::vector<std::shared_ptr<DispatchQueue>> others = {}) : others_(std::move(others)) {}
    ~VirtualTime() { drain(); }
    void addQueue(std::shared_ptr<DispatchQueue> queue) { others_.push_back(std::move(queue)); }
    // Runs before every round of draining (joining threads that answer from elsewhere).
    std::function<void()> beforeDrain;
    void drain() {
        for (int round = 0; round < 8; ++round) {
            if (beforeDrain) beforeDrain();
            for (auto& queue : others_) queue->flush();
            DispatchQueue::main()->drain();
        }
    }
    void advance(double seconds) {
        drain();
        clock_->advance(seconds);
        drain();
    }
    ManualClock& clock() const { return *clock_; }
    std::shared_ptr<ManualClock> shared() const { return clock_.get(); }

private:
    ScopedManualClock clock_;
    std::vector<std::shared_ptr<DispatchQueue>> others_;
};

}  // namespace kestovar::shell_test
