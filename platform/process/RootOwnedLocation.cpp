/*
 * Resolves a path to its real location, then checks owner and write bits from the root directory
 * down to the file itself.
 */
#include "platform/process/RootOwnedLocation.h"

#include <sys/stat.h>

namespace kestovar {

bool liesInRootOwnedLocation(const std::filesystem::path& path) {
    std::error_code ec;
    // Links are resolved first, so the walk covers the folders that really hold the file; a
    // missing path ends here with false.
    auto real = std::filesystem::canonical(path, ec);
    if (ec || !real.is_absolute()) return false;
    std::filesystem::path step = real.root_path();
    auto trusted = [](const std::filesystem::path& p) {
        struct stat info {};
        if (::lstat(p.c_str(), &info) != 0) return false;
        return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (!trusted(step)) return false;
    for (const auto& part : real.relative_path()) {
        step /= part;
        if (!trusted(step)) return false;
    }
    return true;
}

}  // namespace kestovar
