/*
 * Holds one edit session and answers the pane's commands from it. load() reads the store into
 * session_ and copies its drafts into baseline_; edits then go to the session, and setShown()
 * names the profile that shownDraft(), enabled() and removeShown() work on. The session tells
 * whether anything is pending, while the comparison with baseline_ tells which profile changed.
 * apply() writes the session, carries shown_ over to a new id and takes a fresh baseline. Without
 * a session the commands change nothing.
 */
#include "app/ui/preferences/profiles/ProfilesCommands.h"

#include "app/profiles/ConfigurationStore.h"
#include "app/ui/preferences/profiles/ProfilesOutline.h"

namespace kestovar::ui {

namespace {

// What the user can change of a profile in this pane, compared field by field.
bool sameEditableProfile(const ProfileDraft& a, const ProfileDraft& b) {
    // A field that becomes editable has to be added here, or a change in it alone is missed by
    // leavingMessage() and by the activeProfileChanged of apply(). Ids are not compared: the
    // caller has matched them already.
    const Profile& x = a.profile;
    const Profile& y = b.profile;
    return x.displayedName == y.displayedName && x.color == y.color && x.flags == y.flags &&
           x.trafficLimit == y.trafficLimit && x.trafficLimitThreshold == y.trafficLimitThreshold &&
           x.trafficLimitAction == y.trafficLimitAction &&
           x.trafficLimitWarningThreshold == y.trafficLimitWarningThreshold &&
           x.trafficLimitWarningAction == y.trafficLimitWarningAction &&
           x.trafficLimitResetType == y.trafficLimitResetType && x.trafficLimitResetDate == y.trafficLimitResetDate &&
           x.showInSelectionMenu == y.showInSelectionMenu && x.requestFilter == y.requestFilter &&
           x.defaultForUnknownNetworks == y.defaultForUnknownNetworks &&
           x.defaultForUnknownAppState == y.defaultForUnknownAppState && a.states == b.states;
}

}  // namespace

ProfilesCommands::ProfilesCommands(std::function<std::optional<std::int64_t>()> currentProfileId)
    : currentProfileId_(std::move(currentProfileId)) {}

std::optional<std::int64_t> ProfilesCommands::activeProfileId() const {
    // An empty std::function would throw when called, so it is taken as no active profile.
    return currentProfileId_ ? currentProfileId_() : std::nullopt;
}

std::optional<StoreError> ProfilesCommands::load(ConfigurationStore& store) {
    auto loaded = ProfileEditSession::load(store, activeProfileId());
    if (auto* error = std::get_if<StoreError>(&loaded)) return *error;
    session_ = std::make_unique<ProfileEditSession>(std::move(std::get<ProfileEditSession>(loaded)));
    shown_.reset();
    // Taken only after session_ holds the new session, since the drafts are copied from there.
    takeBaseline();
    return std::nullopt;
}

void ProfilesCommands::drop() {
    shown_.reset();
    session_.reset();
    baseline_.clear();
}

const ProfileDraft* ProfilesCommands::shownDraft() const {
    return session_ && shown_ ? session_->draft(*shown_) : nullptr;
}

ProfilesCommandsEnabled ProfilesCommands::enabled() const {
    ProfilesCommandsEnabled on;
    if (!session_) return on;
    on.apply = on.revert = session_->hasChanges();
    on.add = true;
    const ProfileDraft* shown = shownDraft();
    const ProfileListActions actions = profileListActions(shown ? &shown->profile : nullptr, activeProfileId());
    on.remove = actions.remove;
    on.rename = actions.rename;
    on.undo = session_->canUndo();
    on.redo = session_->canRedo();
    if (on.undo) on.undoName = session_->undoActionName();
    if (on.redo) on.redoName = session_->redoActionName();
    return on;
}

bool ProfilesCommands::mustAskBeforeLeaving() const { return session_ && session_->hasChanges(); }

std::string ProfilesCommands::leavingMessage() const {
    const ProfileDraft* shown = shownDraft();
    // A draft is found only if shown_ has a value, so it can be dereferenced here. Changes in
    // other profiles alone lead to the message without a name.
    return unsavedChangesMessage(shown && changedSinceBaseline(*shown_) ? &shown->profile : nullptr);
}

std::variant<std::int64_t, ProfileRefusal> ProfilesCommands::create(const std::string& name,
                                                                    ApplicationStates states) {
    if (!session_) return ProfileRefusal::noSuchProfile;
    return session_->createProfile(name, std::move(states));
}

bool ProfilesCommands::mayRenameShown() const {
    const ProfileDraft* shown = shownDraft();
    return shown && profileListActions(&shown->profile, activeProfileId()).rename;
}

ProfilesCommands::EditResult ProfilesCommands::rename(std::int64_t profileId, const std::string& name) {
    if (!session_) return {};
    if (auto refusal = session_->rename(profileId, name)) return {false, refusal};
    return {true, std::nullopt};
}

ProfilesCommands::EditResult ProfilesCommands::removeShown() {
    if (!session_ || !shown_) return {};
    if (auto refusal = session_->deleteProfile(*shown_)) return {false, refusal};
    return {true, std::nullopt};
}

bool ProfilesCommands::undo() {
    if (!session_ || !session_->canUndo()) return false;
    session_->undo();
    return true;
}

bool ProfilesCommands::redo() {
    if (!session_ || !session_->canRedo()) return false;
    session_->redo();
    return true;
}

ProfilesCommands::ApplyResult ProfilesCommands::apply(ConfigurationStore& store) {
    ApplyResult result;
    if (!session_) return result;
    const std::optional<std::int64_t> active = activeProfileId();
    // Asked before the write: takeBaseline() below makes the baseline equal to the drafts, after
    // which no profile would count as changed.
    result.activeProfileChanged = active && changedSinceBaseline(*active);
    std::map<std::int64_t, std::int64_t> assigned;
    applying_ = true;
    const StoreOutcome failure = session_->apply(store, &assigned);
    applying_ = false;
    if (failure) {
        result.failure = *failure;
        // After a failure there is nothing new to read; shown_ and the baseline stay as they were
        // for another try.
        result.activeProfileChanged = false;
        return result;
    }
    // New profiles have their store ids now; the one shown stays shown.
    if (shown_) {
        // assigned maps provisional ids to store ids: with -1 shown and -1 mapped to 12,
        // shownMoved is (-1, 12) and shown_ becomes 12. An id without an entry stays as it is.
        if (auto moved = assigned.find(*shown_); moved != assigned.end()) {
            result.shownMoved = *moved;
            shown_ = moved->second;
        }
    }
    takeBaseline();
    return result;
}

bool ProfilesCommands::revert() {
    if (!session_) return false;
    session_->revert();
    return true;
}

void ProfilesCommands::takeBaseline() {
    baseline_.clear();
    if (!session_) return;
    for (std::int64_t id : session_->profileIds()) {
        if (const ProfileDraft* draft = session_->draft(id)) baseline_.emplace(id, *draft);
    }
}

bool ProfilesCommands::changedSinceBaseline(std::int64_t profileId) const {
    if (!session_) return false;
    const ProfileDraft* draft = session_->draft(profileId);
    const auto before = baseline_.find(profileId);
    // With a side missing, the profile changed if exactly one side exists: a created one has only
    // a draft, a removed one only a baseline, and both give true. An id known to neither gives
    // false.
    if (!draft || before == baseline_.end()) return (draft != nullptr) != (before != baseline_.end());
    return !sameEditableProfile(before->second, *draft);
}

}  // namespace kestovar::ui
