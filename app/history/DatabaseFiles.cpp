/*
 * Moves a SQLite main file and its companions as one unit, and tells whether any of them is
 * present. The move lists source and target pairs with the main file last, then renames them one
 * by one. The first failure renames the finished pairs back and reports the error as text.
 */
#include "app/history/DatabaseFiles.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestovar {
namespace {

std::filesystem::path databaseFileWithSuffix(const std::filesystem::path& file, const char* suffix) {
    return file.string() + suffix;
}

// A rename that never replaces what is at `to`.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors mean that the flag or the call is unsupported; any other, such as
    // EEXIST for an occupied target, goes back as it is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check, then rename.
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at the target counts as
    // occupied.
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool databaseFilesExist(const std::filesystem::path& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return true;
    for (const char* suffix : databaseCompanionSuffixes)
        if (std::filesystem::exists(databaseFileWithSuffix(file, suffix), ec)) return true;
    return false;
}

bool moveDatabaseFiles(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
    for (const char* suffix : databaseCompanionSuffixes)
        moves.emplace_back(databaseFileWithSuffix(from, suffix), databaseFileWithSuffix(to, suffix));
    moves.emplace_back(from, to);
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [source, target] = moves[i];
        std::error_code ec;
        const bool isMain = i + 1 == moves.size();
        // A missing companion is normal and skipped. The main file is tried regardless, so its
        // absence fails the move and brings the companions back.
        if (!isMain && !std::filesystem::exists(std::filesystem::symlink_status(source, ec))) continue;
        if (int err = renameWithoutReplacing(source, target)) {
            error = "cannot move " + source.string() + " to " + target.string() + ": " + std::strerror(err);
            for (auto it = done.rbegin(); it != done.rend(); ++it) ::rename(moves[*it].second.c_str(), moves[*it].first.c_str());
            return false;
        }
        done.push_back(i);
    }
    return true;
}

}  // namespace kestovar
