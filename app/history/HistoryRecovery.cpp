/*
 * Decides from a failure whether the history file itself is damaged, renames such a file out of
 * the way, and words the notice for the user. isDamage judges by the SQLite code that
 * HistoryFailure carries.
 */
#include "app/history/HistoryRecovery.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cmath>
#include <system_error>

#include "app/history/DatabaseFiles.h"
#include "app/history/HistoryLog.h"

namespace kestovar {

std::string HistoryRecovery::message() const {
    if (kind == Kind::setAside) {
        return fmt::format("The usage history was damaged and could not be used. It was kept as \"{}\" and a new "
                           "history was started.",
                           setAsidePath.string());
    }
    return fmt::format("The usage history could not be opened ({}). Traffic of this session is not kept.", reason);
}

bool isDamage(const HistoryFailure& failure) {
    // The low byte of an extended code is its primary code: 266 (a failed read) gives 10,
    // SQLITE_IOERR, which is not damage; 787 (a foreign key violation) gives 19, which falls to
    // the default and is.
    const int primary = failure.databaseCode & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return true;
    // HistoryFailure::from sets 0 for exceptions that did not come from SQLite; they say nothing
    // about the file.
    if (failure.databaseCode == 0) return false;
    // Any other database error that a schema step met in a readable file
    // (a table that is not what it should be, a broken reference) is the
    // file's; a busy, locked, unreadable or full one is not.
    switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_INTERRUPT: return false;
        default: return true;
    }
}

std::optional<std::filesystem::path> moveDamagedFileAside(const std::filesystem::path& file, Date now) {
    // A date that is not finite cannot be converted to an integer, so it counts as 0.
    const auto stamp = static_cast<long long>(std::floor(now.isFinite() ? now.timeIntervalSince1970() : 0));
    std::string error = "no free name";
    // The first try has no suffix, later ones add -1 to -99. Only a taken name leads to another
    // try; a failed move ends the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path aside =
            fmt::format("{}.corrupt-{}{}", file.string(), stamp, attempt ? fmt::format("-{}", attempt) : "");
        if (databaseFilesExist(aside)) continue;
        if (!moveDatabaseFiles(file, aside, error)) break;
        historyLog().info("Damaged history database moved to {}", aside.string());
        return aside;
    }
    historyLog().error("Unable to move the damaged history database aside: {}", error);
    return std::nullopt;
}

}  // namespace kestovar
