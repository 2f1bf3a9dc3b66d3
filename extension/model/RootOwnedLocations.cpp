/*
 * Accepts only absolute paths before asking the platform check, so empty and relative paths answer
 * false.
 */
#include "extension/model/AttributionSources.h"
#include "platform/process/RootOwnedLocation.h"

namespace kestovar::attribution {

bool RootOwnedLocations::isRootOwnedLocation(const std::string& path) const {
    return !path.empty() && path.front() == '/' && liesInRootOwnedLocation(path);
}

}  // namespace kestovar::attribution
