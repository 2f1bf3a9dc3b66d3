#pragma once
// The preferences' edit of the profiles: a copy of every profile and its
// application states, changed in memory while a pane is shown and written in
// one edit of the store when the user applies. The store keeps its one
// connection free meanwhile (profile switches and traffic resets go on), and
// apply writes only what the user changed: a column nobody touched here keeps
// whatever the store holds by then (a reset of the traffic in between stays).
// Every user action is one undo group. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/profiles/ExtendedAppState.h"
#include "app/profiles/Profile.h"
#include "app/profiles/StoreError.h"
#include "shared/util/UndoHistory.h"

namespace kestovar {

class ConfigurationStore;

// Why the session refused a change; shown to the user as it stands.
enum class ProfileRefusal {
    emptyName,              // nothing but blanks
    reservedName,           // a name the application keeps for itself ("Default" in any case or spacing)
    nameInUse,              // another profile has it (compared as the store compares)
    defaultProfileIsFixed,  // the default profile keeps its stored name and cannot be deleted
    currentProfile,         // the active profile cannot be deleted
    noSuchProfile,
};
std::string describe(ProfileRefusal refusal);

struct ProfileDraft {
    Profile profile;           // as edited; profileId is negative for a profile not yet in the store
    ApplicationStates states;  // its application states as edited
    bool operator==(const ProfileDraft&) const = default;
};

class ProfileEditSession {
public:
    // Reads every profile with its states in one read; `currentProfileId` is the active one.
    static std::variant<ProfileEditSession, StoreError> load(ConfigurationStore& store,
                                                             std::optional<std::int64_t> currentProfileId);

    // In store order; profiles made in this session last.
    std::vector<std::int64_t> profileIds() const;
    const ProfileDraft* draft(std::int64_t profileId) const;

    // Changes outside a group are a group of their own; a group opened inside another joins it.
    void beginUndoGroup(const std::string& actionName);
    void endUndoGroup();

    // Limits, thresholds, reset rule, flags, colour: whatever `change` sets. Values are kept in
    // range (limit 0…INT64_MAX, thresholds 0…1, reset day 1…31).
    void updateProfile(std::int64_t profileId, const std::function<void(Profile&)>& change);
    void updateStates(std::int64_t profileId, const std::function<void(ApplicationStates&)>& change);
    // Names are taken without the blanks around them. The default profile keeps its reserved
    // stored name: renaming it to its own shown name changes nothing, any other name is refused.
    std::optional<ProfileRefusal> rename(std::int64_t profileId, const std::string& name);
    // The new profile's provisional (negative) id, or why not.
    std::variant<std::int64_t, ProfileRefusal> createProfile(const std::string& name, ApplicationStates states);
    std::optional<ProfileRefusal> deleteProfile(std::int64_t profileId);
    // Checks a name as rename and createProfile would (for a name sheet's Create button).
    std::optional<ProfileRefusal> checkName(const std::string& name,
                                            std::optional<std::int64_t> renaming = std::nullopt) const;

    bool hasChanges() const;
    // Whether this one profile has changes of its own to apply (new, changed or removed).
    bool profileHasChanges(std::int64_t profileId) const;
    bool canUndo() const;
    bool canRedo() const;
    std::string undoActionName() const;
    std::string redoActionName() const;
    void undo();
    void redo();
    // Back to what was loaded or last applied; the undo history goes.
    void revert();

    // Writes every change in one edit of the store: new profiles, deletions, renamed names, the
    // changed columns of each profile, the changed application states. On success the session
    // takes what it wrote as its new starting point (new profiles get their store ids, handed back
    // in `assignedIds` when given) and the undo history goes; on failure nothing in the session
    // changes and the error says why. A removal of the profile that became the active one
    // meanwhile (see setCurrentProfileId) fails the whole apply.
    StoreOutcome apply(ConfigurationStore& store, std::map<std::int64_t, std::int64_t>* assignedIds = nullptr);

    // Called after every change, undo, redo, revert and apply.
    void onChange(std::function<void()> changed);

    // The active profile changed while the session is open (deletion refuses it).
    void setCurrentProfileId(std::optional<std::int64_t> currentProfileId);
    std::optional<std::int64_t> currentProfileId() const { return currentProfileId_; }

private:
    // Every profile with its states by profile id, and the ids in their order.
    struct Edition {
        std::map<std::int64_t, ProfileDraft> drafts;
        std::vector<std::int64_t> order;
    };
    // One user action: the profiles it touched as they were before and after (none: absent).
    struct UndoStep {
        std::string actionName;
        std::vector<std::int64_t> orderBefore, orderAfter;
        std::map<std::int64_t, std::optional<ProfileDraft>> before, after;
    };

    ProfileEditSession() = default;
    static Edition readEdition(StoreSession& session, std::optional<std::int64_t>& manualGroupRowId);
    ProfileDraft* findDraft(std::int64_t profileId);
    bool isDefaultProfile(const ProfileDraft& draft) const;
    // Runs `mutate` inside the open group, or a group of its own named `actionName`.
    void change(const std::string& actionName, const std::function<void()>& mutate);
    // Remembers a profile as it is before the open group first touches it.
    void touch(std::int64_t profileId);
    void restore(const std::vector<std::int64_t>& order,
                 const std::map<std::int64_t, std::optional<ProfileDraft>>& drafts);
    // Ends a group; whether it was the outermost one and became an undo step.
    bool closeGroup();
    void closeOpenGroup();
    // Completes a step with the touched profiles as they are now; false when nothing changed.
    bool finishStep(UndoStep& step) const;
    void notify() const;

    Edition base_;     // as loaded or last applied
    Edition edition_;  // as edited
    std::optional<std::int64_t> currentProfileId_;
    std::optional<std::int64_t> manualGroupRowId_;
    std::int64_t nextProvisionalId_ = -1;
    UndoHistory<UndoStep> history_;
    std::function<void()> changed_;
};

}  // namespace kestovar
