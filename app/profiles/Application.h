#pragma once
// The applications the store knows, one per unique id, and each profile's
// states for them (one per profile and application, enforced by the schema).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/profiles/ExtendedAppState.h"
#include "app/profiles/StoreSession.h"

namespace kestovar {

// The first non-empty "|"-separated component of a unique id, or the whole id.
std::string applicationIdentifier(const std::string& uniqueId);

struct Application {
    std::int64_t rowId = 0;
    std::string uniqueId;
    std::string identifier;
    std::string displayedName;
    std::string path;
    std::string icon;
    bool allowsBlocking = true;
    bool hidden = false;

    static std::optional<Application> find(const std::string& uniqueId, StoreSession& session);
    static std::vector<Application> fetchAll(StoreSession& session);
    // Finds the application or inserts it, then sets its values (the
    // presentation model's record of an application).
    static Application record(const std::string& uniqueId, const std::string& path, const std::string& displayedName,
                              const std::string& icon, bool allowsBlocking, bool hidden, StoreSession& session);
};

// A profile's states keyed by unique id.
ApplicationStates applicationStates(std::int64_t profileRowId, StoreSession& session);
// Writes live states into a profile: existing states take the entry's
// `enabled`; entries the user touched get a new state when the application is known.
void saveApplicationStates(std::int64_t profileRowId, const ApplicationStates& states, StoreSession& session);
// The profile editor's synchronisation: every entry gets a state (unknown
// applications get a placeholder record), then the states of `removing` go.
void syncApplicationStates(std::int64_t profileRowId, const ApplicationStates& states,
                           const std::set<std::string>& removing, StoreSession& session);

// Writes the difference between two editions of a profile's states: entries that `after` adds
// get a state (unknown applications a placeholder record), entries it drops lose theirs, and of
// the others only the columns whose value changed (enabled, userDefined) are written. States
// nobody touched between the two keep what the store holds now.
void writeApplicationStateChanges(std::int64_t profileRowId, const ApplicationStates& before,
                                  const ApplicationStates& after, StoreSession& session);
// Whether two editions of a profile's states differ in what the store keeps of them (the
// entries, their enabled and userDefined).
bool storedStatesDiffer(const ApplicationStates& a, const ApplicationStates& b);

}  // namespace kestovar
