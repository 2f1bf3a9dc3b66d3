/*
 * Holds an editable copy of the profiles read from a store, lets a caller change it with undo and
 * redo, and writes the difference back in one go. load fills base_ and copies it to edition_;
 * edits touch only edition_, and the change tests compare the two. Each edit runs through change,
 * which needs touch called for a profile before its draft is altered, so that the step can put it
 * back. apply replays the difference inside one store edit, then reads both copies afresh, while
 * an error leaves the drafts and the history in place.
 */
#include "app/profiles/ProfileEditSession.h"

#include <algorithm>
#include <cmath>

#include "app/calendar/ResetPeriods.h"
#include "app/profiles/Application.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfileNames.h"
#include "app/profiles/ProfilesLog.h"
#include "platform/bundle/Localized.h"
#include "platform/netenv/NetworkServiceType.h"

namespace kestovar {
namespace {

// The limits and rules a profile can hold; an edit outside them is brought back in.
void keepEditInRange(const Profile& before, Profile& after) {
    // Unlike the checks below, this one also corrects a negative limit that the edit left alone.
    if (after.trafficLimit < 0) after.trafficLimit = 0;
    // NaN has to be replaced first, since clamp's comparisons are all false for it and would let
    // it through. Otherwise 1.7 becomes 1.0 and -0.2 becomes 0.0.
    const auto fraction = [](double was, double& value) {
        if (std::isnan(value)) value = was;
        value = std::clamp(value, 0.0, 1.0);
    };
    // From here on only values the edit changed are brought into range, so a stored value outside
    // it survives an edit of some other field.
    if (after.trafficLimitThreshold != before.trafficLimitThreshold)
        fraction(before.trafficLimitThreshold, after.trafficLimitThreshold);
    if (after.trafficLimitWarningThreshold != before.trafficLimitWarningThreshold)
        fraction(before.trafficLimitWarningThreshold, after.trafficLimitWarningThreshold);
    if (after.trafficLimitAction != before.trafficLimitAction)
        after.trafficLimitAction = std::clamp(after.trafficLimitAction, 0, 2);
    if (after.trafficLimitWarningAction != before.trafficLimitWarningAction)
        after.trafficLimitWarningAction = std::clamp(after.trafficLimitWarningAction, 0, 2);
    const bool typeChanged = after.trafficLimitResetType != before.trafficLimitResetType;
    if (typeChanged) after.trafficLimitResetType = std::clamp(after.trafficLimitResetType, 0, 3);
    // The rule is read after the type was clamped, because the range of the reset day depends on
    // it.
    const auto rule = resetTypeFromRaw(after.trafficLimitResetType);
    const bool periodic = rule == ResetType::weekly || rule == ResetType::monthly;
    // A new weekly or monthly type needs a valid day even when the day itself was not edited.
    // Going from monthly on 31 to weekly gives 7, and a stored -1 becomes 1. A change to another
    // type leaves an untouched day as it is.
    if (after.trafficLimitResetDate != before.trafficLimitResetDate || (typeChanged && periodic)) {
        after.trafficLimitResetDate = std::clamp(after.trafficLimitResetDate, 1, rule == ResetType::weekly ? 7 : 31);
    }
}

// What the session keeps out of an edit of the values: identity and place in the tree.
void keepIdentity(const Profile& before, Profile& after) {
    // Runs after the caller's function, so whatever that wrote here is overwritten. The name is
    // among these fields because only rename puts a new one through checkName.
    after.rowId = before.rowId;
    after.profileId = before.profileId;
    after.displayedName = before.displayedName;
    after.order = before.order;
    after.parentRowId = before.parentRowId;
    after.type = before.type;
    after.created = before.created;
}

// The one test for "edited" that hasChanges, profileHasChanges and apply share, so that they agree
// on a profile. States go through storedStatesDiffer instead of plain inequality, so an edit can
// make an undo step without counting as something to save.
bool storedDraftsDiffer(const ProfileDraft& a, const ProfileDraft& b) {
    return a.profile != b.profile || storedStatesDiffer(a.states, b.states);
}

// Thrown inside the store edit of apply, where it cuts the remaining writes short.
StoreException profileGone(const ProfileDraft& draft) {
    return StoreException(StoreError{profileErrorDomain, static_cast<int>(ProfileErrorCode::noSuchProfile),
                                     "The profile " + draft.profile.localizedName() + " no longer exists"});
}

StoreException nameTaken(const ProfileDraft& draft) {
    return StoreException(StoreError{profileErrorDomain, static_cast<int>(ProfileErrorCode::nameInUse),
                                     "The name " + draft.profile.displayedName + " is already in use"});
}

}  // namespace

std::string describe(ProfileRefusal refusal) {
    switch (refusal) {
        case ProfileRefusal::emptyName:
            return localized("Enter a name for the profile.", "Profile name refused: empty");
        case ProfileRefusal::reservedName:
            return localized("This name is reserved.", "Profile name refused: reserved (\"Default\" in any case or spacing)");
        case ProfileRefusal::nameInUse:
            return localized("Another profile already has this name.", "Profile name refused: in use");
        case ProfileRefusal::defaultProfileIsFixed:
            return localized("The default profile cannot be renamed or removed.",
                             "Profile change refused: default profile");
        case ProfileRefusal::currentProfile:
            return localized("The active profile cannot be removed.", "Profile removal refused: active profile");
        case ProfileRefusal::noSuchProfile:
            return localized("This profile no longer exists.", "Profile change refused: no such profile");
    }
    // Reached only by a value that no case names.
    return {};
}

// Reads the whole tree's profiles into one Edition: order keeps the store's sequence, drafts is
// keyed by profile id. Both load and apply use it, so the copy after saving is built just like the
// first one.
ProfileEditSession::Edition ProfileEditSession::readEdition(StoreSession& session,
                                                            std::optional<std::int64_t>& manualGroupRowId) {
    Edition edition;
    for (auto& profile : Profile::fetchAll(session)) {
        ProfileDraft draft{profile, applicationStates(profile.rowId, session)};
        edition.order.push_back(profile.profileId);
        edition.drafts.emplace(profile.profileId, std::move(draft));
    }
    const auto group = ProfileItem::find(manualProfilesName, session);
    // An item of that name which is not a group gives no parent.
    manualGroupRowId = group && group->group ? std::optional(group->rowId) : std::nullopt;
    return edition;
}

std::variant<ProfileEditSession, StoreError> ProfileEditSession::load(ConfigurationStore& store,
                                                                      std::optional<std::int64_t> currentProfileId) {
    ProfileEditSession session;
    session.currentProfileId_ = currentProfileId;
    const auto outcome = store.performAndWait(
        [&](StoreSession& s) { session.base_ = readEdition(s, session.manualGroupRowId_); });
    if (outcome) return *outcome;
    // Both copies start equal, so a fresh session has no changes.
    session.edition_ = session.base_;
    return session;
}

std::vector<std::int64_t> ProfileEditSession::profileIds() const { return edition_.order; }

// Null for an unknown or removed id. The pointer leads into edition_: adding other profiles leaves
// it valid, but removing this one, revert or a successful apply ends its use.
const ProfileDraft* ProfileEditSession::draft(std::int64_t profileId) const {
    const auto found = edition_.drafts.find(profileId);
    return found == edition_.drafts.end() ? nullptr : &found->second;
}

ProfileDraft* ProfileEditSession::findDraft(std::int64_t profileId) {
    const auto found = edition_.drafts.find(profileId);
    return found == edition_.drafts.end() ? nullptr : &found->second;
}

// Either sign is enough: what the profile says of itself, or its stored type.
bool ProfileEditSession::isDefaultProfile(const ProfileDraft& draft) const {
    return draft.profile.isDefault() || draft.profile.type == static_cast<int>(NetworkServiceType::anyService);
}

void ProfileEditSession::beginUndoGroup(const std::string& actionName) {
    // The order is recorded only when begin returns true, so a call that returns false leaves the
    // orderBefore of the open step alone.
    if (history_.begin(actionName)) history_.openStep().orderBefore = edition_.order;
}

void ProfileEditSession::endUndoGroup() {
    if (closeGroup()) notify();
}

// Completes a step with the state after it and tells whether it changed anything. A profile
// created and removed within one group has no draft before or after and the order is back as it
// was, so by itself it counts as no change.
bool ProfileEditSession::finishStep(UndoStep& step) const {
    step.orderAfter = edition_.order;
    bool changed = step.orderAfter != step.orderBefore;
    for (auto& [id, before] : step.before) {
        const auto* now = draft(id);
        auto after = now ? std::optional(*now) : std::nullopt;
        changed = changed || after != before;
        step.after.emplace(id, std::move(after));
    }
    return changed;
}

bool ProfileEditSession::closeGroup() {
    return history_.end([this](UndoStep& step) { return finishStep(step); });
}

void ProfileEditSession::closeOpenGroup() {
    history_.endAll([this](UndoStep& step) { return finishStep(step); });
}

// Saves the draft as it was before the open step, so it must run before the draft is altered and
// while a step is open. The first call for an id wins: with two edits in one group, undo returns
// to the state before the first. An empty value records that the profile did not exist.
void ProfileEditSession::touch(std::int64_t profileId) {
    auto& before = history_.openStep().before;
    if (before.count(profileId)) return;
    const auto* now = draft(profileId);
    before.emplace(profileId, now ? std::optional(*now) : std::nullopt);
}

// Makes a step of its own unless a group is open, in which case the edit joins that group and its
// action name goes unused. Any id that mutate alters without touch is missing from the step, and
// undo would not bring it back.
void ProfileEditSession::change(const std::string& actionName, const std::function<void()>& mutate) {
    const bool ownGroup = !history_.isOpen();
    if (ownGroup) beginUndoGroup(actionName);
    mutate();
    // closeGroup rather than endUndoGroup, which could notify a second time for the same edit.
    if (ownGroup) closeGroup();
    notify();
}

void ProfileEditSession::updateProfile(std::int64_t profileId, const std::function<void(Profile&)>& change) {
    const auto* current = draft(profileId);
    if (!current || !change) return;
    // The caller works on a copy, so the comparison below sees the result after correction, and an
    // edit that comes to nothing leaves no undo step.
    Profile edited = current->profile;
    change(edited);
    keepIdentity(current->profile, edited);
    keepEditInRange(current->profile, edited);
    if (edited == current->profile) return;
    // The parameter hides the method of the same name, hence this->.
    this->change(localized("Edit Profile", "Undo action name: profile values changed"), [&] {
        touch(profileId);
        findDraft(profileId)->profile = std::move(edited);
    });
}

void ProfileEditSession::updateStates(std::int64_t profileId, const std::function<void(ApplicationStates&)>& change) {
    const auto* current = draft(profileId);
    if (!current || !change) return;
    ApplicationStates edited = current->states;
    change(edited);
    if (edited == current->states) return;
    this->change(localized("Edit Applications", "Undo action name: application states changed"), [&] {
        touch(profileId);
        findDraft(profileId)->states = std::move(edited);
    });
}

// Compares with the drafts, not the store, so a name given up by a rename or removal in this
// session is free at once. apply looks in the store again. Without `renaming` the name is taken as
// one for a new profile.
std::optional<ProfileRefusal> ProfileEditSession::checkName(const std::string& name,
                                                            std::optional<std::int64_t> renaming) const {
    const std::string trimmed = trimmedProfileName(name);
    if (trimmed.empty()) return ProfileRefusal::emptyName;
    if (renaming) {
        const auto* renamed = draft(*renaming);
        if (!renamed) return ProfileRefusal::noSuchProfile;
        // Has to come before the reserved name test, which would refuse the default profile its
        // own name.
        if (isDefaultProfile(*renamed)) {
            // Its own shown name is no rename at all; any other name would replace the reserved one.
            return readsAsReservedProfileName(trimmed) ? std::nullopt
                                                       : std::optional(ProfileRefusal::defaultProfileIsFixed);
        }
    }
    if (readsAsReservedProfileName(trimmed)) return ProfileRefusal::reservedName;
    for (const auto& [id, other] : edition_.drafts) {
        if (renaming && id == *renaming) continue;
        // The store's own comparison: exact.
        if (other.profile.displayedName == trimmed) return ProfileRefusal::nameInUse;
    }
    return std::nullopt;
}

std::optional<ProfileRefusal> ProfileEditSession::rename(std::int64_t profileId, const std::string& name) {
    if (auto refusal = checkName(name, profileId)) return refusal;
    // Not null here, since checkName has already refused an id without a draft.
    const auto* renamed = draft(profileId);
    const std::string trimmed = trimmedProfileName(name);
    if (isDefaultProfile(*renamed) || renamed->profile.displayedName == trimmed) return std::nullopt;
    change(localized("Rename Profile", "Undo action name: profile renamed"), [&] {
        touch(profileId);
        findDraft(profileId)->profile.displayedName = trimmed;
    });
    return std::nullopt;
}

std::variant<std::int64_t, ProfileRefusal> ProfileEditSession::createProfile(const std::string& name,
                                                                             ApplicationStates states) {
    if (auto refusal = checkName(name)) return *refusal;
    // Provisional ids count down and are not reset by revert, so no two new drafts of a session
    // share one. They serve until apply swaps them for the store's ids.
    const std::int64_t id = nextProvisionalId_--;
    ProfileDraft made;
    // As the profile manager makes a profile of the user's.
    made.profile.rowId = id;
    made.profile.profileId = id;
    made.profile.displayedName = trimmedProfileName(name);
    // A placeholder that may be empty; apply looks the group up again and sets the real parent.
    made.profile.parentRowId = manualGroupRowId_;
    made.profile.type = static_cast<int>(NetworkServiceType::manual);
    made.profile.showInSelectionMenu = true;
    made.states = std::move(states);
    change(localized("New Profile", "Undo action name: profile created"), [&] {
        touch(id);
        edition_.drafts.emplace(id, std::move(made));
        edition_.order.push_back(id);
    });
    return id;
}

std::optional<ProfileRefusal> ProfileEditSession::deleteProfile(std::int64_t profileId) {
    const auto* deleted = draft(profileId);
    if (!deleted) return ProfileRefusal::noSuchProfile;
    if (isDefaultProfile(*deleted)) return ProfileRefusal::defaultProfileIsFixed;
    // Without a known active profile none may go: it could be this one.
    if (!currentProfileId_ || *currentProfileId_ == profileId) return ProfileRefusal::currentProfile;
    change(localized("Remove Profile", "Undo action name: profile removed"), [&] {
        touch(profileId);
        edition_.drafts.erase(profileId);
        std::erase(edition_.order, profileId);
    });
    return std::nullopt;
}

bool ProfileEditSession::hasChanges() const {
    // Removal takes an id out of order as well as drafts, so this comparison finds removed
    // profiles, which the loop over the edited drafts cannot.
    if (edition_.order != base_.order) return true;
    for (const auto& [id, edited] : edition_.drafts) {
        const auto loaded = base_.drafts.find(id);
        if (loaded == base_.drafts.end() || storedDraftsDiffer(loaded->second, edited)) return true;
    }
    return false;
}

bool ProfileEditSession::profileHasChanges(std::int64_t profileId) const {
    const auto loaded = base_.drafts.find(profileId);
    const auto edited = edition_.drafts.find(profileId);
    // A profile on one side only is new or removed and counts as changed; an id on neither side
    // does not.
    if (loaded == base_.drafts.end() || edited == edition_.drafts.end()) {
        return loaded != base_.drafts.end() || edited != edition_.drafts.end();
    }
    return storedDraftsDiffer(loaded->second, edited->second);
}

bool ProfileEditSession::canUndo() const { return history_.canUndo(); }
bool ProfileEditSession::canRedo() const { return history_.canRedo(); }
std::string ProfileEditSession::undoActionName() const { return history_.undoActionName(); }
std::string ProfileEditSession::redoActionName() const { return history_.redoActionName(); }

// Puts back the drafts a step touched and leaves the others alone, but replaces the order whole.
// An empty entry erases the draft, which is how undoing a creation and redoing a removal work.
void ProfileEditSession::restore(const std::vector<std::int64_t>& order,
                                 const std::map<std::int64_t, std::optional<ProfileDraft>>& drafts) {
    for (const auto& [id, wanted] : drafts) {
        if (wanted) {
            edition_.drafts.insert_or_assign(id, *wanted);
        } else {
            edition_.drafts.erase(id);
        }
    }
    edition_.order = order;
}

void ProfileEditSession::undo() {
    // An open group is finished first, so that its step has its after state before the history
    // moves.
    closeOpenGroup();
    if (history_.undo([this](const UndoStep& step) { restore(step.orderBefore, step.before); })) notify();
}

void ProfileEditSession::redo() {
    closeOpenGroup();
    if (history_.redo([this](const UndoStep& step) { restore(step.orderAfter, step.after); })) notify();
}

void ProfileEditSession::revert() {
    // Steps hold drafts from before the revert, so they go too, and the revert itself cannot be
    // undone.
    history_.clear();
    edition_ = base_;
    notify();
}

StoreOutcome ProfileEditSession::apply(ConfigurationStore& store, std::map<std::int64_t, std::int64_t>* assignedIds) {
    closeOpenGroup();
    // deleteProfile checked this at the time of the removal, but setCurrentProfileId may have made
    // the removed profile the active one since.
    if (currentProfileId_ && base_.drafts.count(*currentProfileId_) && !edition_.drafts.count(*currentProfileId_)) {
        const auto& active = base_.drafts.at(*currentProfileId_).profile;
        StoreError refused{profileErrorDomain, static_cast<int>(ProfileErrorCode::profileIsCurrent),
                           "The profile " + active.localizedName() + " is active and cannot be removed"};
        profileLog().error("Error saving profile edit : {}", refused.description);
        return refused;
    }
    // The store block fills these locals and not the members, so a failed edit leaves base_ and
    // edition_ as they were and the caller can correct and apply again.
    Edition written;
    std::optional<std::int64_t> manualGroup;
    std::map<std::int64_t, std::int64_t> assigned;
    const auto outcome = store.edit([&](StoreSession& session) {
        // Removed profiles give up their names first (renames and new profiles may take them) and
        // leave only after the new ones are made, so that no new profile takes a removed one's id.
        std::vector<Profile> removed;
        for (const auto id : base_.order) {
            if (edition_.drafts.count(id)) continue;
            // The row is read afresh, so the comparison in updateColumns finds only the name
            // different and writes nothing else.
            auto stored = Profile::findRow(base_.drafts.at(id).profile.rowId, session);
            if (!stored) continue;  // gone already
            Profile leaving = *stored;
            leaving.displayedName = "___KVRemoving." + std::to_string(stored->rowId);
            leaving.updateColumns(*stored, session);
            removed.push_back(std::move(leaving));
        }
        // Renamed profiles leave their names first, so that two of them may swap names.
        std::map<std::int64_t, Profile> before;
        for (const auto id : edition_.order) {
            const auto loaded = base_.drafts.find(id);
            if (loaded == base_.drafts.end()) continue;
            const auto& edited = edition_.drafts.at(id);
            // Profiles not edited here are passed over, so one that another writer removed is an
            // error only if this session changed it.
            if (!storedDraftsDiffer(loaded->second, edited)) continue;
            if (!Profile::findRow(loaded->second.profile.rowId, session)) throw profileGone(edited);
            Profile was = loaded->second.profile;
            if (was.displayedName != edited.profile.displayedName) {
                Profile leaving = was;
                // The row id makes each temporary name distinct. If row 5 "Home" and row 8 "Work"
                // swap names, they become "___KVRenaming.5" and "___KVRenaming.8", and both old
                // names are free before either is written again.
                leaving.displayedName = "___KVRenaming." + std::to_string(was.rowId);
                leaving.updateColumns(was, session);
                // The row now holds the temporary name, so the comparison base must too; the later
                // updateColumns then sees the name as different and writes the final one.
                was = leaving;
            }
            before.emplace(id, was);
        }
        // A name taken meanwhile by another writer (a profile made for a new network) is refused
        // as the name sheet would have refused it.
        for (const auto id : edition_.order) {
            const auto& edited = edition_.drafts.at(id);
            const auto loaded = base_.drafts.find(id);
            // A kept name would find the profile's own row and be refused.
            if (loaded != base_.drafts.end() && loaded->second.profile.displayedName == edited.profile.displayedName)
                continue;
            // Must run after the old names were given up and before the new ones are written. The
            // search covers every item of the tree, so a group's name is refused as well.
            if (ProfileItem::find(edited.profile.displayedName, session)) throw nameTaken(edited);
        }
        for (const auto& [id, was] : before) {
            const auto& edited = edition_.drafts.at(id);
            // Compared with the row as loaded, not as it is now, so that columns only others
            // changed stay. With flags loaded as 0, edited to 1 and meanwhile stored as 2, only
            // bit 1 is written and the row ends at 3.
            edited.profile.updateColumns(was, session);
            const auto& loadedStates = base_.drafts.at(id).states;
            if (storedStatesDiffer(loadedStates, edited.states))
                writeApplicationStateChanges(was.rowId, loadedStates, edited.states, session);
        }
        std::optional<std::int64_t> group;
        for (const auto id : edition_.order) {
            if (base_.drafts.count(id)) continue;
            const auto& made = edition_.drafts.at(id);
            // Looked up once, at the first new profile, so an edit without new profiles never
            // creates the group.
            if (!group) {
                const auto found = ProfileItem::find(manualProfilesName, session);
                group = found ? found->rowId : ProfileItem::createGroup(manualProfilesName, 2, session).rowId;
            }
            const Profile inserted = Profile::create(made.profile.displayedName, session);
            // The draft's values with the identity the store gave: taking over the ids and
            // creation time keeps the provisional ones from being written over them.
            Profile wanted = made.profile;
            wanted.rowId = inserted.rowId;
            wanted.profileId = inserted.profileId;
            wanted.created = inserted.created;
            wanted.parentRowId = group;
            wanted.updateColumns(inserted, session);
            writeApplicationStateChanges(inserted.rowId, {}, made.states, session);
            // Lets the caller find a created profile again, as its provisional id is gone after
            // the save.
            assigned.emplace(id, inserted.profileId);
        }
        for (const auto& profile : removed) {
            // Usage records belong to a profile id, not to a row, and are deleted separately.
            ProfileHistory::deleteHistory(profile.profileId, session);
            profile.remove(session);
        }
        // Read inside the same edit, after all writes, so the new base has the stored ids and also
        // what others wrote in the meantime.
        written = readEdition(session, manualGroup);
    });
    if (outcome) {
        profileLog().error("Error saving profile edit : {}", outcome->description);
        return outcome;
    }
    base_ = written;
    edition_ = std::move(written);
    manualGroupRowId_ = manualGroup;
    // The old steps refer to provisional ids and to drafts of the former base, so they cannot be
    // undone against the new one.
    history_.clear();
    if (assignedIds) *assignedIds = std::move(assigned);
    notify();
    return std::nullopt;
}

// Holds one callback: a later call replaces it, and an empty function turns notification off.
void ProfileEditSession::onChange(std::function<void()> changed) { changed_ = std::move(changed); }

// Affects later calls of deleteProfile and apply; drafts already removed stay removed, and no
// notification is sent.
void ProfileEditSession::setCurrentProfileId(std::optional<std::int64_t> currentProfileId) {
    currentProfileId_ = currentProfileId;
}

void ProfileEditSession::notify() const {
    if (changed_) changed_();
}

}  // namespace kestovar
