/*
 * Holds a schedule being edited as two lists: base_, the state last known to be in the store, and
 * periods_, the working copy. Each insert, update or remove runs through change(), which wraps it
 * in an undo group that keeps whole copies of periods_ from before and after. apply() turns the
 * difference between the two lists into store writes within one edit and then makes the written
 * list both base_ and periods_.
 */
#include "app/ui/schedule/data/ScheduleEditSession.h"

#include <algorithm>
#include <unordered_map>

#include "app/profiles/ConfigurationStore.h"
#include "app/profiles/ProfilesLog.h"
#include "platform/bundle/Localized.h"

namespace kestovar {
namespace {

constexpr int scheduleEditErrorCode = 1;
constexpr const char* scheduleEditErrorDomain = "ScheduleEdit";

StoreException schedulePeriodGone(std::int64_t rowId) {
    return StoreException(StoreError{scheduleEditErrorDomain, scheduleEditErrorCode,
                                     "The schedule period " + std::to_string(rowId) + " no longer exists"});
}

std::vector<ScheduleProfile> readScheduleProfiles(StoreSession& session) {
    std::vector<ScheduleProfile> profiles;
    for (const auto& profile : Profile::fetchAll(session)) {
        profiles.push_back({profile.rowId, profile.displayedName, profile.localizedName(), profile.scheduleColor()});
    }
    return profiles;
}

}  // namespace

std::variant<ScheduleEditSession, StoreError> ScheduleEditSession::load(ConfigurationStore& store) {
    ScheduleEditSession session;
    const auto outcome = store.performAndWait([&](StoreSession& s) {
        session.base_ = ActivationPeriod::fetchAll(s);
        session.profiles_ = readScheduleProfiles(s);
    });
    if (outcome) return *outcome;
    session.periods_ = session.base_;
    return session;
}

// The pointer leads into periods_, so it must not be kept across an edit, undo, rollback or apply.
const ActivationPeriod* ScheduleEditSession::period(std::int64_t id) const {
    const auto found = std::find_if(periods_.begin(), periods_.end(), [&](const auto& p) { return p.rowId == id; });
    return found == periods_.end() ? nullptr : &*found;
}

ActivationPeriod* ScheduleEditSession::find(std::int64_t id) {
    return const_cast<ActivationPeriod*>(std::as_const(*this).period(id));
}

// The subtraction gives an index because period() returns a pointer into the contiguous storage of
// periods_.
std::optional<std::size_t> ScheduleEditSession::indexOf(std::int64_t id) const {
    const auto* found = period(id);
    if (!found) return std::nullopt;
    return static_cast<std::size_t>(found - periods_.data());
}

const ScheduleProfile* ScheduleEditSession::profile(std::optional<std::int64_t> rowId) const {
    if (!rowId) return nullptr;
    const auto found =
        std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.rowId == *rowId; });
    return found == profiles_.end() ? nullptr : &*found;
}

// Stored names are searched through the whole list first, so a stored match wins even over an
// earlier profile whose shown name matches.
const ScheduleProfile* ScheduleEditSession::profileNamed(const std::string& displayedName) const {
    auto found = std::find_if(profiles_.begin(), profiles_.end(),
                              [&](const auto& p) { return p.displayedName == displayedName; });
    // The shown name too ("Default"): no profile may take another's shown name.
    if (found == profiles_.end()) {
        found = std::find_if(profiles_.begin(), profiles_.end(),
                             [&](const auto& p) { return p.shownName == displayedName; });
    }
    return found == profiles_.end() ? nullptr : &*found;
}

// Ids count down: the first two periods get -1 and -2. Neither undo nor apply() turns the counter
// back, so a redo can restore an undone period under its id without meeting a newer one.
std::int64_t ScheduleEditSession::insert(ActivationPeriod period) {
    period.rowId = nextProvisionalId_--;
    change(localized("Add Period", "Undo action name: schedule period added"),
           [&] { periods_.push_back(std::move(period)); });
    return periods_.back().rowId;
}

// An update equal to the current period succeeds without opening a group, so it leaves no undo
// step and calls no listener.
bool ScheduleEditSession::update(const ActivationPeriod& period) {
    auto* current = find(period.rowId);
    if (!current) return false;
    if (*current == period) return true;
    change(localized("Edit Period", "Undo action name: schedule period changed"), [&] { *find(period.rowId) = period; });
    return true;
}

bool ScheduleEditSession::remove(std::int64_t id) {
    const auto index = indexOf(id);
    if (!index) return false;
    change(localized("Remove Period", "Undo action name: schedule period removed"),
           [&] { periods_.erase(periods_.begin() + static_cast<std::ptrdiff_t>(*index)); });
    return true;
}

void ScheduleEditSession::beginUndoGroup(const std::string& actionName) {
    // Only a newly opened step takes the snapshot; a group joining it would otherwise overwrite
    // the state that undo returns to.
    if (history_.begin(actionName)) history_.openStep().before = periods_;
}

void ScheduleEditSession::endUndoGroup() {
    if (closeGroup()) notify();
}

// Restores the list alone: the open group stays open and nobody is notified. If the mark dates
// from the group's start, finishStep() then finds no difference.
void ScheduleEditSession::rollback(const Mark& mark) { periods_ = mark; }

bool ScheduleEditSession::finishStep(UndoStep& step) const {
    // Whole lists are compared, so adding a period and removing it again within one group counts
    // as no change.
    if (step.before == periods_) return false;
    step.after = periods_;
    return true;
}

bool ScheduleEditSession::closeGroup() {
    return history_.end([this](UndoStep& step) { return finishStep(step); });
}

void ScheduleEditSession::closeOpenGroup() {
    if (history_.endAll([this](UndoStep& step) { return finishStep(step); })) notify();
}

void ScheduleEditSession::change(const std::string& actionName, const std::function<void()>& mutate) {
    // Must be read before beginUndoGroup(), after which a group is open in either case.
    const bool ownGroup = !history_.isOpen();
    beginUndoGroup(actionName);
    mutate();
    if (ownGroup) {
        endUndoGroup();
    } else {
        // The result is ignored here because the outer group's endUndoGroup() does the notifying
        // once the whole action is complete.
        closeGroup();
    }
}

bool ScheduleEditSession::hasChanges() const { return periods_ != base_; }
bool ScheduleEditSession::canUndo() const { return history_.canUndo(); }
bool ScheduleEditSession::canRedo() const { return history_.canRedo(); }
std::string ScheduleEditSession::undoActionName() const { return history_.undoActionName(); }
std::string ScheduleEditSession::redoActionName() const { return history_.redoActionName(); }

void ScheduleEditSession::undo() {
    // Ends an unfinished group first, so that its changes form a step of their own before the
    // history moves.
    closeOpenGroup();
    if (history_.undo([this](const UndoStep& step) { periods_ = step.before; })) notify();
}

void ScheduleEditSession::redo() {
    closeOpenGroup();
    if (history_.redo([this](const UndoStep& step) { periods_ = step.after; })) notify();
}

void ScheduleEditSession::revert() {
    history_.clear();
    periods_ = base_;
    notify();
}

// Results are gathered in locals and reach the members only after the edit succeeded, so a failed
// edit leaves base_, periods_ and profiles_ untouched.
StoreOutcome ScheduleEditSession::apply(ConfigurationStore& store, std::map<std::int64_t, std::int64_t>* assignedIds) {
    closeOpenGroup();
    std::map<std::int64_t, std::int64_t> assigned;
    std::vector<ActivationPeriod> written;
    std::vector<ScheduleProfile> profiles;
    const auto outcome = store.edit([&](StoreSession& session) {
        // Both are reset inside the edit, so running this function again would start without ids
        // or rewritten rows from an earlier run.
        assigned.clear();
        written = periods_;
        // Every period edited here must still be there before anything is written: a new row may
        // take the id of one that went meanwhile.
        std::unordered_map<std::int64_t, ActivationPeriod> present;
        for (auto& row : ActivationPeriod::fetchAll(session)) present.emplace(row.rowId, std::move(row));
        for (const auto& edited : periods_) {
            if (edited.rowId >= 0 && !present.count(edited.rowId)) throw schedulePeriodGone(edited.rowId);
        }
        // base_ holds only store ids, so a period both made and removed since the last apply never
        // reaches the store.
        for (const auto& loaded : base_) {
            if (!period(loaded.rowId)) ActivationPeriod::remove(loaded.rowId, session);
        }
        // New periods come in unlinked: their parents may be new too.
        for (const auto& made : periods_) {
            if (made.rowId >= 0) continue;
            ActivationPeriod row = made;
            row.parentRowId.reset();
            // The profile stays out too until the last loop has checked that it still exists.
            row.profileRowId.reset();
            assigned.emplace(made.rowId, ActivationPeriod::insert(row, session).rowId);
        }
        // If period -1 was stored as row 57, a child naming -1 as its parent gets 57; ids from the
        // store pass through unchanged. All inserts must be done before this is used, as a parent
        // may come later in the list than its child.
        const auto storeId = [&](std::int64_t id) {
            const auto found = assigned.find(id);
            return found == assigned.end() ? id : found->second;
        };
        // Read again after the removals and inserts, so the comparison below sees the rows as they
        // now stand and writes only those that differ.
        std::unordered_map<std::int64_t, ActivationPeriod> stored;
        for (auto& row : ActivationPeriod::fetchAll(session)) stored.emplace(row.rowId, std::move(row));
        // Whatever the removals' relinking changed in the store, every period ends as edited.
        std::map<std::int64_t, bool> profileThere;
        for (auto& wanted : written) {
            // A profile removed meanwhile leaves its periods automatic, as its removal did in the store.
            if (wanted.profileRowId) {
                const auto known = profileThere.find(*wanted.profileRowId);
                // On a miss the assignment stores the answer and also yields it, so ten periods
                // sharing one profile need a single findRow().
                const bool there = known != profileThere.end()
                                       ? known->second
                                       : profileThere[*wanted.profileRowId] =
                                             Profile::findRow(*wanted.profileRowId, session).has_value();
                if (!there) wanted.profileRowId.reset();
            }
            wanted.rowId = storeId(wanted.rowId);
            if (wanted.parentRowId) wanted.parentRowId = storeId(*wanted.parentRowId);
            const auto found = stored.find(wanted.rowId);
            if (found == stored.end()) throw schedulePeriodGone(wanted.rowId);
            if (found->second != wanted) wanted.update(session);
        }
        // Read within the same edit, so the names and colours belong to the same store state as
        // the periods just written.
        profiles = readScheduleProfiles(session);
    });
    // A value in the outcome is the error; an empty one means success.
    if (outcome) {
        profileLog().error("Error saving schedule edit : {}", outcome->description);
        return outcome;
    }
    // Takes written rather than the old periods_, since only written has the store ids and the
    // cleared profiles. The copy has to precede the move below.
    base_ = written;
    periods_ = std::move(written);
    profiles_ = std::move(profiles);
    // Old steps may still hold ids such as -1, and undoing to them would bring back stored periods
    // as new ones.
    history_.clear();
    // Handed over before notify(), so the map is already filled when the listener runs.
    if (assignedIds) *assignedIds = std::move(assigned);
    notify();
    return std::nullopt;
}

// There is one listener: a second call replaces the first, and an empty function turns
// notification off.
void ScheduleEditSession::onChange(std::function<void()> changed) { changed_ = std::move(changed); }

void ScheduleEditSession::notify() const {
    if (changed_) changed_();
}

}  // namespace kestovar
