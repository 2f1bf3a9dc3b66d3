/*
 * Keeps track of which stored profile is current and moves the application states between the
 * caller and the store when that changes. A load first writes the caller's live states to the old
 * current row, then finds or creates the target, and only then moves currentRowId_, which stays
 * empty until the first load. That field is read and written only inside work handed to the store,
 * while subjectMutex_ guards the lazily made subject. Changes to the set of profiles are read back
 * in the running session and sent to subscribers through the callback queue.
 */
#include "app/profiles/ProfileManager.h"

#include <SQLiteCpp/Statement.h>

#include "app/profiles/Application.h"
#include "app/profiles/ProfileNames.h"
#include "app/profiles/ProfilesLog.h"
#include "platform/log/Log.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

// Subscribers get the localized name, while currentProfileName, profileNames and the log lines use
// displayedName, so the two should not be compared with each other.
PresentationProfile presented(const Profile& p) { return PresentationProfile{p.profileId, p.localizedName()}; }

std::vector<PresentationProfile> presented(const std::vector<Profile>& profiles) {
    std::vector<PresentationProfile> out;
    for (const auto& p : profiles) out.push_back(presented(p));
    return out;
}

StoreError refusedName(const std::string& name) {
    return StoreError{profileErrorDomain, static_cast<int>(ProfileErrorCode::reservedName),
                      "The name " + name + " is reserved"};
}

// An empty outcome means success and logs nothing, so callers can pass on every save result
// unchecked.
void logStoreError(const StoreOutcome& error) {
    if (error) profileManagerLog().error("Unable to save profile in context: {}", error->description);
}

}  // namespace

// Waits for the fixed items to be set up before returning. A store failure is kept in
// initializationError_ for the owner to ask for.
ProfileManager::ProfileManager(std::shared_ptr<ConfigurationStore> store, std::shared_ptr<DispatchQueue> callbackQueue)
    : store_(std::move(store)), callbackQueue_(std::move(callbackQueue)) {
    ensureFixedItems();
}

void ProfileManager::ensureFixedItems() {
    StoreOutcome saved;
    auto outcome = store_->performAndWait([&](StoreSession& session) {
        // Looked up first, so a later start with the same store leaves the existing default
        // profile and its settings alone.
        if (!Profile::find(noProfileName, session)) {
            auto profile = Profile::create(noProfileName, session);
            // Order 0 puts the default profile ahead of the two groups, which are created with 1
            // and 2.
            profile.order = 0;
            profile.type = static_cast<int>(NetworkServiceType::anyService);
            profile.update(session);
        }
        groupRowId(autoProfilesName, 1, session);
        groupRowId(manualProfilesName, 2, session);
        // One save covers all three items, and the list is published after it.
        saved = saveInto(session);
        refreshSelectableProfiles(session);
    });
    // If the work itself could not run, its error wins; otherwise the result of the save inside it
    // counts. Looking at saved alone would miss the first case, because it would still be empty.
    initializationError_ = outcome ? outcome : saved;
}

// The order matters only when the group has to be made; an existing group keeps the one it has. A
// new group is not saved here, so the caller's save has to cover it.
std::optional<std::int64_t> ProfileManager::groupRowId(const std::string& name, int order, StoreSession& session) {
    if (auto item = ProfileItem::find(name, session)) return item->rowId;
    return ProfileItem::createGroup(name, order, session).rowId;
}

StoreOutcome ProfileManager::saveInto(StoreSession& session) {
    auto error = session.save();
    logStoreError(error);
    return error;
}

// Reads both lists in the session it is given, so they come from the same state, including the
// selectable subset and the full set.
PresentationProfileSet ProfileManager::selectableProfiles(StoreSession& session) {
    profileManagerLog().info("Selectable profiles refresh");
    return PresentationProfileSet{presented(Profile::fetchSelectable(session)), presented(Profile::fetchAll(session))};
}

AnyPublisher<PresentationProfileSet> ProfileManager::selectableProfilesSubject() {
    {
        std::lock_guard lock(subjectMutex_);
        if (subject_) return *subject_;
    }
    // Read without the lock: work on the store's queue may be refreshing and need it.
    PresentationProfileSet initial;
    store_->performAndWait([&](StoreSession& session) { initial = selectableProfiles(session); });
    // The lock was released for the read, so another caller may have made the subject by now.
    // Checking again keeps that one and drops this snapshot, so both callers share a single
    // subject.
    std::lock_guard lock(subjectMutex_);
    if (!subject_) subject_.emplace(initial);
    return *subject_;
}

// Until someone has asked for the subject there is nobody to tell, and the fresh set is dropped.
// The subject is copied under the lock and used after it is released, so no subscriber runs while
// the mutex is held.
void ProfileManager::refreshSelectableProfiles(StoreSession& session) {
    auto set = selectableProfiles(session);
    std::optional<CurrentValueSubject<PresentationProfileSet>> subject;
    {
        std::lock_guard lock(subjectMutex_);
        subject = subject_;
    }
    if (!subject) return;
    // The subject and the set are captured by value, so the delivery needs neither this manager
    // nor the session once it runs.
    callbackQueue_->async([subject = *subject, set] { subject.send(set); });
}

// Gives nothing before the first load, and also when the current row is no longer in the store.
// The row is read afresh on each call, so the result shows the stored values and not a cached
// copy.
std::optional<Profile> ProfileManager::currentProfile() {
    std::optional<Profile> current;
    store_->performAndWait([&](StoreSession& session) {
        if (currentRowId_) current = Profile::findRow(*currentRowId_, session);
    });
    return current;
}

std::optional<std::string> ProfileManager::currentProfileName() {
    const auto current = currentProfile();
    if (!current) return std::nullopt;
    return current->displayedName;
}

std::vector<std::string> ProfileManager::profileNames() {
    std::vector<std::string> names;
    store_->performAndWait([&](StoreSession& session) {
        for (const auto& p : Profile::fetchAll(session)) names.push_back(p.displayedName);
    });
    return names;
}

// The second value of the pair tells whether the profile was made here. For a name that already
// exists, type and service type are ignored and nothing is changed. A new profile is not saved yet
// although the list is already published, which is why loadProfile publishes again if its save
// fails.
std::pair<Profile, bool> ProfileManager::findOrCreateProfile(const std::optional<std::string>& name, ProfileType type,
                                                             NetworkServiceType serviceType, StoreSession& session) {
    const std::string wanted = name.value_or(noProfileName);
    if (auto found = Profile::find(wanted, session)) return {*found, false};
    auto profile = Profile::create(wanted, session);
    switch (type) {
        case ProfileType::automatic:
            profile.parentRowId = groupRowId(autoProfilesName, 1, session);
            break;
        case ProfileType::manual:
            profile.parentRowId = groupRowId(manualProfilesName, 2, session);
            break;
        case ProfileType::none:
            // Profiles of type none get no parent group; only one for any service is also moved to
            // the front with order 0.
            if (serviceType == NetworkServiceType::anyService) profile.order = 0;
            break;
    }
    profile.type = static_cast<int>(serviceType);
    profile.update(session);
    refreshSelectableProfiles(session);
    return {profile, true};
}

// True means the states were written into the session and a save is still due; false means there
// was no current row to write to, so there is nothing to save for it.
bool ProfileManager::writeCurrent(const ApplicationStates& states, StoreSession& session) {
    if (!currentRowId_) return false;
    const auto current = Profile::findRow(*currentRowId_, session);
    if (!current) return false;
    saveApplicationStates(current->rowId, states, session);
    profileManagerLog().info("Saved current profile {}", outside(current->displayedName));
    return true;
}

// A refused name does not stop the switch: the load goes on with the default profile and reports
// the refusal beside it. The live states are used twice, for the profile being left when
// saveCurrent is set and as the starting states of a newly created one.
ProfileManager::LoadResult ProfileManager::loadProfile(const std::optional<std::string>& name, ProfileType type,
                                                       NetworkServiceType serviceType,
                                                       const ApplicationStates& applicationStates, bool saveCurrent) {
    LoadResult result;
    std::optional<std::string> wanted = name;
    if (wanted && isReservedProfileName(*wanted)) {
        // A network's name must not become, or pass for, one of the tree's own items.
        profileManagerLog().error("Refusing profile name {}, switching to default profile", outside(*wanted));
        result.error = refusedName(*wanted);
        wanted.reset();
        // The type and service type belonged to the refused name. Resetting them makes sure that,
        // should the default profile have to be created here, it is not placed in a group.
        type = ProfileType::none;
        serviceType = NetworkServiceType::anyService;
    }
    auto outcome = store_->performAndWait([&](StoreSession& session) {
        // Has to come before currentRowId_ moves; afterwards the old profile's live states would
        // be written over those of the target.
        const bool wrote = saveCurrent && writeCurrent(applicationStates, session);
        if (!wrote) profileManagerLog().info("No current profile or reload from storage requested");
        auto [target, created] = findOrCreateProfile(wanted, type, serviceType, session);
        // A new profile takes over the live states, so result.states stays empty and the caller
        // keeps what it has. An existing one hands back its stored states to be applied.
        if (created) {
            profileManagerLog().info("Created profile {}", outside(target.displayedName));
            saveApplicationStates(target.rowId, applicationStates, session);
        } else {
            profileManagerLog().info("Loaded profile {}", outside(target.displayedName));
            result.states = kestovar::applicationStates(target.rowId, session);
        }
        // With current row 5 and target row 7 this is true; loading row 7 again gives false.
        // Having no current row counts as a change.
        result.changed = !currentRowId_ || *currentRowId_ != target.rowId;
        if (created || wrote) {
            if (auto error = saveInto(session)) {
                // When the target already existed, a failed save is reported but the switch still
                // takes place, since that profile does not depend on the save.
                result.error = error;
                if (created) {
                    // The new profile did not reach the store: stay where we
                    // were, and take it back out of the published list.
                    result.changed = false;
                    result.states.reset();
                    refreshSelectableProfiles(session);
                    return;
                }
            }
        }
        currentRowId_ = target.rowId;
    });
    if (outcome) result.error = outcome;
    return result;
}

// Unlike loadProfile, this never creates a profile. The old states are saved before the target is
// looked up, and a failed save is reported without holding up the switch.
ProfileManager::LoadResult ProfileManager::loadManualProfile(std::optional<std::int64_t> id, ProfileType type,
                                                             const ApplicationStates& applicationStates,
                                                             bool saveCurrent) {
    LoadResult result;
    auto outcome = store_->performAndWait([&](StoreSession& session) {
        if (saveCurrent && writeCurrent(applicationStates, session)) {
            result.error = saveInto(session);
        } else {
            profileManagerLog().info("No current profile or reload from storage requested");
        }
        std::optional<Profile> target;
        if (!id) {
            profileManagerLog().error("No profile Id given, switching to default profile");
        } else {
            target = Profile::find(*id, session);
        }
        if (!target) target = Profile::find(noProfileName, session);
        // Without even a default profile the current one stays, and the result says unchanged with
        // no states.
        if (!target) return;
        profileManagerLog().info("Loaded profile {}", outside(target->displayedName));
        result.states = kestovar::applicationStates(target->rowId, session);
        result.changed = !currentRowId_ || *currentRowId_ != target->rowId;
        currentRowId_ = target->rowId;
        (void)type;  // the profile exists: the type would only place a new one
    });
    if (outcome) result.error = outcome;
    return result;
}

// Having no current profile counts as success: nothing is written and the outcome is empty.
StoreOutcome ProfileManager::saveCurrentProfile(const ApplicationStates& applicationStates) {
    StoreOutcome saved;
    auto outcome = store_->performAndWait([&](StoreSession& session) {
        if (writeCurrent(applicationStates, session)) saved = saveInto(session);
    });
    return outcome ? outcome : saved;
}

// Returns at once; the work runs later on the store. The lambdas capture values and the queue
// pointer, not this manager, so a pending reset does not rely on the manager's members. An empty
// completion is allowed.
void ProfileManager::resetTraffic(std::int64_t profileId, Date date, std::optional<int> resetDay,
                                  std::optional<int> resetType, std::function<void(StoreOutcome)> completion) {
    profileManagerLog().info("Request for traffic reset on profile with id={} at date {} with parameter {}", profileId,
                             date.iso8601(), resetDay ? std::to_string(*resetDay) : std::string("nil"));
    auto callbacks = callbackQueue_;
    auto finish = [callbacks, completion](StoreOutcome outcome) {
        if (completion) callbacks->async([completion, outcome] { completion(outcome); });
    };
    store_->perform(
        [profileId, date, resetDay, resetType, finish](StoreSession& session) {
            auto profile = Profile::find(profileId, session);
            if (!profile) {
                finish(StoreError{profileErrorDomain, static_cast<int>(ProfileErrorCode::noSuchProfile),
                                  "No profile with id " + std::to_string(profileId)});
                return;
            }
            profile->resetDate = date;
            // Clears just these two bits and leaves the other flags as they are, so the warning
            // and the limit count as not yet reached for the new period.
            profile->flags &= ~(Profile::warningReachedFlag | Profile::limitReachedFlag);
            // A missing day or type leaves the stored reset rule unchanged.
            if (resetDay) profile->trafficLimitResetDate = *resetDay;
            if (resetType) profile->trafficLimitResetType = *resetType;
            profile->update(session);
            auto error = session.save();
            logStoreError(error);
            finish(error);
        },
        [finish](StoreOutcome outcome) {
            // The work itself could not run (no store, or it threw).
            if (outcome) finish(outcome);
        });
}

// False means refused or not found, and nothing was removed. True means the history and the
// profile are removed in the caller's session, with the save still to come.
bool ProfileManager::deleteProfile(const std::string& name, StoreSession& session) {
    if (name == autoProfilesName || name == manualProfilesName || name == noProfileName) {
        plainLog("Trying to delete system generated profiles");
        return false;
    }
    const auto current = currentProfileName();
    // With no known current profile, deletion is refused too, because it cannot be ruled out that
    // the name is the active one.
    if (!current || *current == name) {
        plainLog("Trying to delete the currently active profile");
        return false;
    }
    const auto profile = Profile::find(name, session);
    if (!profile) return false;
    // The default profile is also recognised by its service type, so this guard does not depend on
    // the name test above.
    if (profile->type == static_cast<int>(NetworkServiceType::anyService)) {
        plainLog("Trying to delete default profile");
        return false;
    }
    // History is found by profileId, not by row, and goes before the profile it belongs to.
    ProfileHistory::deleteHistory(profile->profileId, session);
    profile->remove(session);
    refreshSelectableProfiles(session);
    return true;
}

// The name must be free among profiles and tree items alike, so it cannot collide with a group
// either. The new profile goes into the manual group and starts with the given states; it does not
// become the current one, and the list is not published from here.
std::optional<Profile> ProfileManager::createProfile(const std::string& name,
                                                     const ApplicationStates& applicationStates,
                                                     StoreSession& session) {
    if (isReservedProfileName(name) || Profile::find(name, session) || ProfileItem::find(name, session)) {
        profileManagerLog().error("Cannot create profile with name {}, name already in use", outside(name));
        return std::nullopt;
    }
    auto profile = Profile::create(name, session);
    profile.parentRowId = groupRowId(manualProfilesName, 2, session);
    profile.type = static_cast<int>(NetworkServiceType::manual);
    profile.showInSelectionMenu = true;
    profile.update(session);
    saveApplicationStates(profile.rowId, applicationStates, session);
    return profile;
}

// The lookup blocks the caller, but the answer arrives later on the callback queue, even for a
// reserved name that never reaches the store. The completion is called without a check for an
// empty function, so one must be given.
void ProfileManager::validateProfileName(const std::string& name, std::function<void(bool)> completion) {
    bool valid = !isReservedProfileName(name);
    if (valid) {
        store_->performAndWait([&](StoreSession& session) { valid = !ProfileItem::find(name, session); });
    }
    callbackQueue_->async([completion = std::move(completion), valid] { completion(valid); });
}

}  // namespace kestovar
