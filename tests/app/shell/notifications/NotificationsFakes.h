#pragma once
// Recording stand-ins for what the notifications controller drives, and a
// settings folder of the test program's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/ShellPorts.h"
#include "app/shell/notifications/BlockedAccessFeedback.h"
#include "app/shell/notifications/DesktopNotification.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::notifications_test {

// The settings store keeps the folder it first opened for the whole process:
// one folder for the program, removed after its last test.
class NotificationSettingsFolder : public ::testing::Environment {
public:
    void SetUp() override { folder_ = std::make_unique<testing::ScopedConfigDir>(); }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<testing::ScopedConfigDir> folder_;
};
inline ::testing::Environment* const notificationSettingsFolder =
    ::testing::AddGlobalTestEnvironment(new NotificationSettingsFolder);

class RecordingPoster final : public NotificationPoster {
public:
    void post(DesktopNotification notification) override { posted.push_back(std::move(notification)); }
    AnyPublisher<NotificationResponse> responses() const override { return answers; }

    std::vector<DesktopNotification> posted;
    PassthroughSubject<NotificationResponse> answers;
};

// A presentation model that is only there (the controller asks its bundle
// summaries through a service of its own).
class PresentModel final : public ShellModel {
public:
    AnyPublisher<bool> modelReady() const override { return ready; }
    bool isReady() const override { return true; }
    bool holdsApplicationStates() const override { return true; }
    AnyPublisher<TrafficAccounting> trafficAccounting() const override { return {}; }
    AnyPublisher<ThresholdCrossing> thresholdCrossings() const override { return {}; }
    AnyPublisher<std::shared_ptr<RuleMatch>> blockedMatches() const override { return {}; }
    void setBundleEnabled(const std::string&, bool) override {}
    void installPersistence() override {}
    void saveKnownApplications() override {}
    ApplicationStates collectApplicationStates() override { return {}; }
    void dump(std::function<void(std::string)> done) override { done({}); }
    CurrentValueSubject<bool> ready{true};
};

class RecordingSound final : public BlockedAccessSound {
public:
    void play(const std::string& name) override { played.push_back(name); }
    std::vector<std::string> played;
};

class RecordingSpeech final : public Speech {
public:
    void say(const std::string& text) override { spoken.push_back(text); }
    std::vector<std::string> spoken;
};

}  // namespace kestovar::notifications_test
