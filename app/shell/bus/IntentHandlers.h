#pragma once
// The seven intents answered through the remote-control interface, as
// scripts reach them over the session bus. Nothing is kept between calls:
// every answer comes from the remote controller at the moment of the call.
// Runs on the main queue, like the remote controller.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/RemoteControl.h"
#include "app/shell/bus/IntentCodes.h"

namespace kestovar {

template <typename Value>
struct IntentAnswer {
    IntentResponseCode code = IntentResponseCode::unspecified;
    Value value{};
};

class IntentHandlers {
public:
    // Held weakly: while the remote controller has not started (onboarding) and
    // once it is gone, every intent answers failureRequiringAppLaunch, the
    // reading ones too (their fallbacks would pass for the real state). So do
    // the filter-state intents once the filter program is gone for good.
    explicit IntentHandlers(std::weak_ptr<RemoteControlProtocol> remote);

    // The confirmation of any intent: ready, without asking the remote controller.
    static IntentResponseCode confirm() { return IntentResponseCode::ready; }

    // `state` and `type` are raw values from outside: unknown or out of range fail.
    IntentResponseCode setFilterState(std::int64_t state);
    IntentAnswer<FilterStateIntent> getFilterState();
    IntentResponseCode setProfileType(std::int64_t type);
    IntentAnswer<ProfileTypeIntent> getProfileType();
    IntentAnswer<std::vector<std::string>> availableProfiles();
    // An empty name is a missing one.
    IntentResponseCode setProfile(const std::string& name);
    IntentAnswer<std::string> getProfile();

private:
    // The remote controller when it is there and started, else null.
    std::shared_ptr<RemoteControlProtocol> readyRemote() const;

    std::weak_ptr<RemoteControlProtocol> remote_;
};

// The code a write's outcome answers with: only an accepted write is a success.
IntentResponseCode intentResponseCodeFor(const RemoteWriteResult& result);

}  // namespace kestovar
