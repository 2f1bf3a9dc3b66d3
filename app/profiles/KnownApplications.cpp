/*
 * Accepts group keys by prefix first, then tries the installed applications and last the file
 * system.
 */
#include "app/profiles/KnownApplications.h"

#include <filesystem>
#include <system_error>

#include "shared/model/ApplicationDirectory.h"

namespace kestovar {

bool isKnownApplicationOrGroup(const std::string& bundleOrPath) {
    if (bundleOrPath.rfind("kestovar.group", 0) == 0) return true;
    if (bundleOrPath.empty()) return false;
    if (ApplicationDirectory::current()->pathForBundleIdentifier(bundleOrPath)) return true;
    // With an error code exists() does not throw; a path that cannot be checked counts as unknown.
    std::error_code ignored;
    return std::filesystem::exists(bundleOrPath, ignored);
}

}  // namespace kestovar
