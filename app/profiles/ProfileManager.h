#pragma once
// Owns the profiles at run time: keeps the default profile and the two
// groups in place, switches the current profile while carrying the live
// application states over, creates, deletes, validates and resets profiles,
// and publishes the profiles offered for selection. Its own work runs in
// sessions of the configuration store; creating and deleting run in the
// caller's session, which the caller saves. Failed saves come back to the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ExtendedAppState.h"
#include "platform/netenv/NetworkServiceType.h"
#include "app/profiles/Profile.h"
#include "platform/reactive/Subjects.h"

namespace kestovar {

class ProfileManager {
public:
    struct LoadResult {
        bool changed = false;                       // the current profile is now another one
        std::optional<ApplicationStates> states;    // the loaded profile's states, none for a new one
        StoreOutcome error;                         // a refused name or a failed save
    };

    // `callbackQueue` delivers the stream's values and the completions (the main queue by default).
    explicit ProfileManager(std::shared_ptr<ConfigurationStore> store,
                            std::shared_ptr<DispatchQueue> callbackQueue = DispatchQueue::main());

    // The outcome of making the fixed items at creation.
    const StoreOutcome& initializationError() const { return initializationError_; }

    AnyPublisher<PresentationProfileSet> selectableProfilesSubject();
    std::optional<std::string> currentProfileName();
    std::optional<Profile> currentProfile();
    std::vector<std::string> profileNames();
    PresentationProfileSet selectableProfiles(StoreSession& session);

    // Switches by name (none: the default profile). A name from outside that
    // is reserved or reads as "Default" switches to the default profile and
    // reports the refusal.
    LoadResult loadProfile(const std::optional<std::string>& name, ProfileType type, NetworkServiceType serviceType,
                           const ApplicationStates& applicationStates, bool saveCurrent);
    // Switches by id; an unknown or missing id gives the default profile.
    LoadResult loadManualProfile(std::optional<std::int64_t> id, ProfileType type,
                                 const ApplicationStates& applicationStates, bool saveCurrent);
    std::pair<Profile, bool> findOrCreateProfile(const std::optional<std::string>& name, ProfileType type,
                                                 NetworkServiceType serviceType, StoreSession& session);
    StoreOutcome saveCurrentProfile(const ApplicationStates& applicationStates);
    // Sets the profile's reset date (and rule), clears its threshold flags and
    // saves. The completion always runs, with the error for an unknown id or a failed save.
    void resetTraffic(std::int64_t profileId, Date date, std::optional<int> resetDay, std::optional<int> resetType,
                      std::function<void(StoreOutcome)> completion);
    bool deleteProfile(const std::string& name, StoreSession& session);
    std::optional<Profile> createProfile(const std::string& name, const ApplicationStates& applicationStates,
                                         StoreSession& session);
    void refreshSelectableProfiles(StoreSession& session);
    void validateProfileName(const std::string& name, std::function<void(bool)> completion);

private:
    void ensureFixedItems();
    std::optional<std::int64_t> groupRowId(const std::string& name, int order, StoreSession& session);
    StoreOutcome saveInto(StoreSession& session);
    bool writeCurrent(const ApplicationStates& states, StoreSession& session);

    std::shared_ptr<ConfigurationStore> store_;
    std::shared_ptr<DispatchQueue> callbackQueue_;
    std::optional<std::int64_t> currentRowId_;  // touched on the store's queue
    StoreOutcome initializationError_;
    std::optional<CurrentValueSubject<PresentationProfileSet>> subject_;
    std::mutex subjectMutex_;
};

}  // namespace kestovar
