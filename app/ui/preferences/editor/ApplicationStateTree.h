#pragma once
// A profile's application states as the tree the editor shows. An id spells
// the row's place: its own key first, then its ancestors' keys, the top-level
// key last, joined by "|"; a row's parent has the id without the first key.
// The tree is only a view of the states: the edits below change the states
// themselves (the edit session holds them), and the tree is built anew from
// them, so a change of a nested row is never lost in a copy.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/ExtendedAppState.h"

namespace kestovar::ui {

// The keys of an id, own key first; empty pieces are dropped.
std::vector<std::string> applicationIdKeys(const std::string& id);
// The parent's id; none for a top-level row or an id without keys.
std::optional<std::string> parentApplicationId(const std::string& id);
// Whether `id` lies below `ancestorId` (at any depth).
bool isBelowApplicationId(const std::string& id, const std::string& ancestorId);

struct ApplicationStateRow {
    std::string id;
    ExtendedAppState state;
    int level = 0;  // 0 at the top level
    // No state of its own in the profile: made so that the states below it show.
    // Its name, icon and path are shown; it has no switch.
    bool madeForDisplay = false;
    const ApplicationStateRow* parent = nullptr;
    std::vector<std::unique_ptr<ApplicationStateRow>> children;  // in id order
};

class ApplicationStateTree {
public:
    ApplicationStateTree() = default;
    // A state below an application without one gets a row made for that application
    // (and for each such ancestor), which takes its name, icon and path from `known`
    // (the live states) when they have its id.
    explicit ApplicationStateTree(const ApplicationStates& states, const ApplicationStates& known = {});

    // In id order.
    const std::vector<std::unique_ptr<ApplicationStateRow>>& topLevel() const { return topLevel_; }
    const ApplicationStateRow* find(const std::string& id) const;
    ApplicationStateRow* find(const std::string& id);
    // Ids that spell the place of an id placed before them ("a||b" beside "a|b"): kept
    // in the states, shown nowhere.
    const std::vector<std::string>& unplacedIds() const { return unplaced_; }

private:
    ApplicationStateRow* placeFor(const std::vector<std::string>& keys, const ApplicationStates& known);
    std::vector<std::unique_ptr<ApplicationStateRow>> topLevel_;
    std::vector<std::string> unplaced_;
    std::map<std::string, ApplicationStateRow*> byId_;
};

// The user allows or blocks an application: the row is marked as touched by
// the user. Answers false when no state has the id.
bool setApplicationEnabled(ApplicationStates& states, const std::string& id, bool enabled);
// Takes the row and every row below it out of the states; answers the ids taken.
std::vector<std::string> removeApplication(ApplicationStates& states, const std::string& id);

struct AddedApplication {
    std::string id;  // one key: added applications go to the top level
    ExtendedAppState state;
};
// Adds the applications the user chose as top-level rows of their own
// (`userDefined`); one already at the top level keeps its state. Answers the ids added.
std::vector<std::string> addApplications(ApplicationStates& states, const std::vector<AddedApplication>& added);

}  // namespace kestovar::ui
