/*
 * Resolves file paths to applications and splits them into rows to add and refused paths. The last
 * bundle of a path's chain supplies the id, the name, the icon and the stored path, and a name or
 * icon already present in `live` takes precedence. No profile is written here: the caller gets
 * both lists back and adds the rows itself.
 */
#include "app/ui/preferences/editor/AddedApplications.h"

#include <algorithm>

#include "app/ui/preferences/editor/ApplicationFilter.h"
#include "shared/apps/OverrideRepository.h"
#include "shared/model/AppInfo.h"
#include "shared/model/ApplicationDirectory.h"
#include "shared/settings/Keys.h"

namespace kestovar::ui {

ApplicationsFromPaths applicationsFromPaths(const QStringList& paths, const OverrideRepository* overrides,
                                            const ApplicationStates& live, bool allowedByDefault) {
    ApplicationsFromPaths result;
    for (const QString& path : paths) {
        const std::string filePath = path.toStdString();
        CoalescedChain chain;
        if (overrides) {
            chain = overrides->coalescedBundle(filePath);
        } else if (!filePath.empty()) {
            chain.push_back(CoalescedBundle{filePath, filePath, nullptr});
        }
        if (chain.empty()) {
            result.refused.push_back(path);
            continue;
        }
        const CoalescedBundle& bundle = chain.back();
        const AppInfo info(bundle.path, bundle.override);
        const std::string& id = bundle.signingIdentifier;
        // The id must be one key and hold no bar at all. The key count alone is not enough: "a|"
        // also splits into one key, "a", and would pass without the search for '|'.
        if (applicationIdKeys(id).size() != 1 || id.find('|') != std::string::npos || isHiddenApplicationId(id) ||
            info.hidden || !info.allowsBlocking || isHiddenApplicationId(info.resolvedBundle)) {
            result.refused.push_back(path);
            continue;
        }
        const bool seen = std::any_of(result.applications.begin(), result.applications.end(),
                                      [&id](const AddedApplication& a) { return a.id == id; });
        // A second path with the same id is dropped without being listed as refused, because its
        // application already has a row.
        if (seen) continue;
        AddedApplication added;
        added.id = id;
        added.state.displayedName = info.displayName;
        added.state.icon = info.icon.value_or("");
        added.state.path = bundle.path;
        added.state.enabled = allowedByDefault;
        if (auto known = live.find(id); known != live.end()) {
            if (!known->second.displayedName.empty()) added.state.displayedName = known->second.displayedName;
            if (!known->second.icon.empty()) added.state.icon = known->second.icon;
        }
        // Last resort, so that a row never has an empty name.
        if (added.state.displayedName.empty()) added.state.displayedName = id;
        result.applications.push_back(std::move(added));
    }
    return result;
}

bool newApplicationsAllowed() { return keys::defaultForUnknownApps().read() == 1; }

}  // namespace kestovar::ui
