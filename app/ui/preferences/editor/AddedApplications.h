#pragma once
// Rows for the applications the user drops on the editor or chooses in the
// file dialog: each path is counted under the application the coalescing
// table names for it, and that application is added. An application the
// outline would hide (a system group, a hidden group, this application) or
// that may not be blocked is refused: its state would be written where the
// user can neither see nor change it.
#include <QStringList>
#include <vector>

#include "app/profiles/ExtendedAppState.h"
#include "app/ui/preferences/editor/ApplicationStateTree.h"

namespace kestovar {
class OverrideRepository;
}

namespace kestovar::ui {

struct ApplicationsFromPaths {
    std::vector<AddedApplication> applications;  // in the order of the paths, each id once
    QStringList refused;                         // paths that give no row the user could change
};

// `overrides` none: each path counts under itself. `live` names and icons
// applications the presentation tree already knows. New rows are allowed
// when `allowedByDefault`, else blocked.
ApplicationsFromPaths applicationsFromPaths(const QStringList& paths, const OverrideRepository* overrides,
                                            const ApplicationStates& live, bool allowedByDefault);

// Whether "DefaultForUnknownApps" lets new applications through (1 allows; anything else blocks).
bool newApplicationsAllowed();

}  // namespace kestovar::ui
