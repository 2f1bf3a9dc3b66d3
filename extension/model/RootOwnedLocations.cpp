#include <sys/stat.h>

#include <filesystem>

#include "extension/model/AttributionSources.h"

namespace kestovar::attribution {

namespace {

bool ownedByRootAndClosed(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    if (info.st_uid != 0) return false;
    // Group or others could replace what is there.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool RootOwnedLocations::isRootOwnedLocation(const std::string& path) const {
    if (path.empty() || path.front() != '/') return false;
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    if (!ownedByRootAndClosed(resolved)) return false;
    for (auto folder = resolved.parent_path();; folder = folder.parent_path()) {
        if (!ownedByRootAndClosed(folder)) return false;
        if (folder == folder.root_path()) return true;
    }
}

}  // namespace kestovar::attribution
