/*
 * Builds the outline's rows from the flat map of states and holds the functions that edit that
 * map. An id is a list of keys separated by bars, the application first and its top-level parent
 * last, and the tree's structure follows from those keys alone. Rows are owned by their parent's
 * list or by topLevel_, while byId_ and the parent links are plain pointers to them. The editing
 * functions change only the map, so a tree built earlier does not follow them.
 */
#include "app/ui/preferences/editor/ApplicationStateTree.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kestovar::ui {

// Empty pieces are dropped: "a||b|" gives "a" and "b", while "" and "|" give no keys. After a
// final bar, start equals the size, and the loop ends there without adding a key.
std::vector<std::string> applicationIdKeys(const std::string& id) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start <= id.size()) {
        const std::size_t bar = id.find('|', start);
        const std::size_t end = bar == std::string::npos ? id.size() : bar;
        if (end > start) keys.push_back(id.substr(start, end - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return keys;
}

namespace {

// Applied to keys from applicationIdKeys, this gives one spelling for all ids with the same keys:
// "a||b" and "a|b" both become "a|b". byId_ is keyed by that spelling.
std::string joinApplicationKeys(std::vector<std::string>::const_iterator first,
                                std::vector<std::string>::const_iterator last) {
    std::string joined;
    for (auto it = first; it != last; ++it) {
        if (!joined.empty()) joined += '|';
        joined += *it;
    }
    return joined;
}

}  // namespace

std::optional<std::string> parentApplicationId(const std::string& id) {
    const std::vector<std::string> keys = applicationIdKeys(id);
    if (keys.size() < 2) return std::nullopt;
    // Dropping the first key leads one level up: the parent of "a|b|c" is "b|c".
    return joinApplicationKeys(keys.begin() + 1, keys.end());
}

bool isBelowApplicationId(const std::string& id, const std::string& ancestorId) {
    const std::vector<std::string> keys = applicationIdKeys(id);
    const std::vector<std::string> ancestor = applicationIdKeys(ancestorId);
    if (ancestor.empty() || keys.size() <= ancestor.size()) return false;
    // Compares whole keys from the end: "a|b|c" is below "b|c" and "c", but "xc" is not below "c".
    // An id is not below itself, because it must have more keys than the ancestor.
    return std::equal(ancestor.rbegin(), ancestor.rend(), keys.rbegin());
}

ApplicationStateTree::ApplicationStateTree(const ApplicationStates& states, const ApplicationStates& known) {
    // Parents before children: fewer keys first, then id order, so that the outcome never
    // depends on the map's iteration.
    std::vector<std::pair<std::size_t, std::string>> order;
    for (const auto& [id, state] : states) order.emplace_back(applicationIdKeys(id).size(), id);
    std::sort(order.begin(), order.end());
    for (const auto& [depth, id] : order) {
        if (depth == 0) continue;  // an empty id or bars only: no place in the tree
        const std::vector<std::string> keys = applicationIdKeys(id);
        const std::string spelled = joinApplicationKeys(keys.begin(), keys.end());
        if (byId_.contains(spelled)) {  // "a||b" beside "a|b": the first in id order has the place
            unplaced_.push_back(id);
            continue;
        }
        auto row = std::make_unique<ApplicationStateRow>();
        // The row keeps the id exactly as the map spells it, since setApplicationEnabled looks for
        // that exact key; only byId_ uses the joined spelling.
        row->id = id;
        row->state = states.at(id);
        byId_[spelled] = row.get();
        if (depth == 1) {
            topLevel_.push_back(std::move(row));
            continue;
        }
        // Rows are found by their keys, whatever empty pieces their ids hold. A parent
        // without a state gets a row made for it: the choice below it is in force and
        // would otherwise be shown nowhere.
        ApplicationStateRow* parent = placeFor({keys.begin() + 1, keys.end()}, known);
        row->level = static_cast<int>(depth) - 1;
        row->parent = parent;
        parent->children.push_back(std::move(row));
    }
    // Rows made for display join their lists late: every list in id order again.
    const auto byId = [](const auto& a, const auto& b) { return a->id < b->id; };
    std::function<void(std::vector<std::unique_ptr<ApplicationStateRow>>&)> sortAll =
        [&](std::vector<std::unique_ptr<ApplicationStateRow>>& rows) {
            // Sorting moves the owning pointers and not the rows, so byId_ and the parent links
            // stay valid.
            std::sort(rows.begin(), rows.end(), byId);
            for (auto& row : rows) sortAll(row->children);
        };
    sortAll(topLevel_);
}

// The row spelled by `keys`, made for display (with the rows above it) when there is none.
ApplicationStateRow* ApplicationStateTree::placeFor(const std::vector<std::string>& keys,
                                                    const ApplicationStates& known) {
    const std::string spelled = joinApplicationKeys(keys.begin(), keys.end());
    if (auto found = byId_.find(spelled); found != byId_.end()) return found->second;
    auto row = std::make_unique<ApplicationStateRow>();
    row->id = spelled;
    row->madeForDisplay = true;
    // Only name, icon and path are taken over. The access in `known` is left out, because the row
    // stands for an application without a state in the profile.
    if (auto live = known.find(spelled); live != known.end()) {
        row->state.displayedName = live->second.displayedName;
        row->state.icon = live->second.icon;
        row->state.path = live->second.path;
    }
    // Taken before the move below, after which `row` is empty.
    ApplicationStateRow* made = row.get();
    byId_[spelled] = made;
    if (keys.size() == 1) {
        topLevel_.push_back(std::move(row));
        return made;
    }
    ApplicationStateRow* parent = placeFor({keys.begin() + 1, keys.end()}, known);
    made->level = static_cast<int>(keys.size()) - 1;
    made->parent = parent;
    parent->children.push_back(std::move(row));
    return made;
}

// Any spelling with the same keys finds the row, so "a||b" also finds "a|b"; an id without keys
// finds none.
const ApplicationStateRow* ApplicationStateTree::find(const std::string& id) const {
    const std::vector<std::string> keys = applicationIdKeys(id);
    auto it = byId_.find(joinApplicationKeys(keys.begin(), keys.end()));
    return it == byId_.end() ? nullptr : it->second;
}

ApplicationStateRow* ApplicationStateTree::find(const std::string& id) {
    return const_cast<ApplicationStateRow*>(std::as_const(*this).find(id));
}

bool setApplicationEnabled(ApplicationStates& states, const std::string& id, bool enabled) {
    auto it = states.find(id);
    // An unknown id is reported and not added, so a toggle cannot create a state.
    if (it == states.end()) return false;
    it->second.enabled = enabled;
    it->second.userTouched = true;
    return true;
}

std::vector<std::string> removeApplication(ApplicationStates& states, const std::string& id) {
    std::vector<std::string> removed;
    // Without this check an entry whose own id has no keys, such as "", would still be erased by
    // the exact comparison below.
    if (applicationIdKeys(id).empty()) return removed;
    for (auto it = states.begin(); it != states.end();) {
        // Takes the application together with everything below it: removing "b" also removes "a|b"
        // and "x|a|b".
        if (it->first == id || isBelowApplicationId(it->first, id)) {
            removed.push_back(it->first);
            // erase returns the next entry; the old iterator is no longer valid.
            it = states.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<std::string> addApplications(ApplicationStates& states, const std::vector<AddedApplication>& added) {
    std::vector<std::string> ids;
    for (const AddedApplication& application : added) {
        // An application that already has a state keeps it, with the user's earlier choice. A
        // repeated id in `added` is skipped the same way, because the first one is in the map by
        // then.
        if (applicationIdKeys(application.id).size() != 1 || states.contains(application.id)) continue;
        ExtendedAppState state = application.state;
        state.userDefined = true;
        state.userTouched = true;
        states.emplace(application.id, std::move(state));
        ids.push_back(application.id);
    }
    // Holds only the ids really added, in the order given, so an empty result means that the map
    // is unchanged.
    return ids;
}

}  // namespace kestovar::ui
