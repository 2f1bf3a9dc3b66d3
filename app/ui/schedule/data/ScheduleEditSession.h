#pragma once
// The schedule pane's edit of the weekly schedule: a copy of every period (and
// of the profiles' names and colours, to show and choose them), changed in
// memory while the pane is shown and written in one edit of the store when it
// is left. Periods keep their ids for the whole session: store row ids, and
// negative ids for periods made here until they are applied; an undo brings a
// removed period back under its old id. Every user action is one undo group.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/profiles/ActivationPeriod.h"
#include "app/profiles/Profile.h"
#include "app/profiles/StoreError.h"
#include "shared/util/UndoHistory.h"

namespace kestovar {

class ConfigurationStore;

// A profile as the schedule shows and chooses it.
struct ScheduleProfile {
    std::int64_t rowId = 0;
    std::string displayedName;  // as stored ("___KVNoProfile" for the default profile)
    std::string shownName;      // as shown ("Default" for the default profile)
    ScheduleColor color;
    bool operator==(const ScheduleProfile&) const = default;
};

class ScheduleEditSession {
public:
    // Reads every period and every profile in one read.
    static std::variant<ScheduleEditSession, StoreError> load(ConfigurationStore& store);

    // The periods as edited: in store order, periods made in this session last; a removed period
    // leaves its place and the later ones move up.
    const std::vector<ActivationPeriod>& periods() const { return periods_; }
    const ActivationPeriod* period(std::int64_t id) const;
    std::optional<std::size_t> indexOf(std::int64_t id) const;

    const std::vector<ScheduleProfile>& profiles() const { return profiles_; }
    const ScheduleProfile* profile(std::optional<std::int64_t> rowId) const;
    // By stored name, else by shown name ("Default" finds the default profile).
    const ScheduleProfile* profileNamed(const std::string& displayedName) const;

    // The building blocks of the data source's edits; outside a group each is a group of its own.
    // A new period gets the next provisional id (its rowId as given is ignored) and goes last.
    std::int64_t insert(ActivationPeriod period);
    // Replaces the period of the same id; false when there is none.
    bool update(const ActivationPeriod& period);
    // Takes the period out; periods still naming it as their parent keep that until changed.
    bool remove(std::int64_t id);

    // Changes outside a group are a group of their own; a group opened inside another joins it.
    // A group that ends with nothing changed leaves no undo step.
    void beginUndoGroup(const std::string& actionName);
    void endUndoGroup();
    // The periods as they are now, to go back to when an action is refused halfway.
    using Mark = std::vector<ActivationPeriod>;
    Mark mark() const { return periods_; }
    void rollback(const Mark& mark);

    bool hasChanges() const;
    bool canUndo() const;
    bool canRedo() const;
    std::string undoActionName() const;
    std::string redoActionName() const;
    void undo();
    void redo();
    // Back to what was loaded or last applied; the undo history goes.
    void revert();

    // Writes every change in one edit of the store: new periods, changed ones, removed ones. On
    // success the session takes what it wrote as its new starting point (new periods get their
    // row ids, handed back in `assignedIds` when given) and the undo history goes; on failure
    // nothing in the session changes and the error says why.
    StoreOutcome apply(ConfigurationStore& store, std::map<std::int64_t, std::int64_t>* assignedIds = nullptr);

    // Called after every change (at the end of the outermost group), undo, redo, revert and apply.
    void onChange(std::function<void()> changed);

private:
    struct UndoStep {
        std::string actionName;
        std::vector<ActivationPeriod> before, after;
    };

    ScheduleEditSession() = default;
    ActivationPeriod* find(std::int64_t id);
    void change(const std::string& actionName, const std::function<void()>& mutate);
    bool closeGroup();
    void closeOpenGroup();
    // Completes a step with the periods as they are now; false when nothing changed.
    bool finishStep(UndoStep& step) const;
    void notify() const;

    std::vector<ActivationPeriod> base_;  // as loaded or last applied
    std::vector<ActivationPeriod> periods_;
    std::vector<ScheduleProfile> profiles_;
    std::int64_t nextProvisionalId_ = -1;
    UndoHistory<UndoStep> history_;
    std::function<void()> changed_;
};

}  // namespace kestovar
