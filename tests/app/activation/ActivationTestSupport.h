#pragma once
// Fixtures of the activation controller's tests: a configuration store in a
// temporary folder on a ManualClock, settings in the binary's temporary
// folders, scripted network snapshots and schedule requests, a recording
// states target, and the real main queue drained by the test thread.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/activation/ActivationController.h"
#include "tests/app/calendar/ScopedTimeZone.h"
#include "tests/app/profiles/ProfilesTestSupport.h"

namespace kestovar::testing {

class RecordingStates final : public ProfileStatesTarget {
public:
    ApplicationStates collectApplicationStates() override { return live; }
    void applyApplicationStates(const ApplicationStates& states) override {
        applied.push_back(states);
        for (const auto& [key, state] : states) live[key] = state;
    }

    ApplicationStates live;
    std::vector<ApplicationStates> applied;
};

struct NetworkSpec {
    std::string name;  // the SSID of a Wi-Fi network, the display name otherwise
    bool wifi = true;
    bool metered = false;
    std::string interface = "wlan0";
};
// A snapshot whose primary service is the given network.
NetworkServicesDictionary networkSnapshot(const NetworkSpec& spec);
// A snapshot without a primary interface: cables out, Wi-Fi off.
NetworkServicesDictionary offlineSnapshot();

// What the schedule reports inside a period from `start` to `end`.
SchedulerRequest insidePeriod(bool forceOn, Date start, Date end, std::optional<std::string> profile = std::nullopt);
// Outside any period, with the next one at `start`.
SchedulerRequest outsidePeriods(std::optional<Date> start = std::nullopt, std::optional<Date> end = std::nullopt);

UserActivationRequest filterRequest(bool on);
UserActivationRequest volatileRequest(bool on);
UserActivationRequest schedulerButton();

// Raw writes of the settings the controller follows, by their stored names.
void setBoolSetting(const char* name, bool value);
void setIntSetting(const char* name, std::int64_t value);
std::optional<PlistValue> setting(const char* name);

class ActivationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the controller and records what it publishes.
    void makeController();
    // Runs what is queued on the main queue (and on the timer queue first).
    void drain();
    // Moves the clock on and runs what fell due.
    void advance(double seconds);
    // A snapshot that counts at once (the debounce passes on the clock).
    void sendNetwork(const NetworkServicesDictionary& snapshot);
    void sendSchedule(const SchedulerRequest& request);
    void sendUser(const UserActivationRequest& request);
    // The three inputs a status needs: a network, no scheduled period, the empty request.
    void sendStartingInputs(const NetworkServicesDictionary& snapshot);

    const ActivationStatus& last() const { return statuses.back(); }
    std::optional<Profile> findProfile(const std::string& name);
    // Changes a stored profile.
    void editProfile(const std::string& name, const std::function<void(Profile&)>& edit);

    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(referenceNow());
    std::shared_ptr<const Calendar> calendar = Calendar::fixed("Europe/Berlin");
    std::shared_ptr<ConfigurationStore> store;
    std::shared_ptr<DispatchQueue> timerQueue = DispatchQueue::make("test.activation.timers");
    NotificationCenter notifications;
    std::shared_ptr<RecordingStates> states = std::make_shared<RecordingStates>();
    std::shared_ptr<ActivationController> controller;
    std::vector<ActivationStatus> statuses;
    Cancellable statusSubscription;
};

}  // namespace kestovar::testing
