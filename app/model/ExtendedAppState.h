#pragma once
// The state of one application within a profile, as the profile code, the
// tree model and the rule synchronisation exchange it.
#include <string>

namespace kestovar {

struct ExtendedAppState {
    std::string displayedName;
    std::string icon;
    bool enabled = true;
    std::string path;
    // Copied from the stored per-profile state; false when taken from the tree.
    bool userDefined = false;
    // The user changed the state by hand in the list.
    bool userTouched = false;

    bool operator==(const ExtendedAppState&) const = default;
};

}  // namespace kestovar
