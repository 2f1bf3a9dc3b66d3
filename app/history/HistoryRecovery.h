#pragma once
// What the user is told once when the history file could not be used: it was
// damaged and set aside (a new history was started), or it could not be
// opened at all (this run keeps its history in memory only).
#include <filesystem>
#include <optional>
#include <string>

#include "app/history/HistoryResult.h"
#include "platform/core/Date.h"

namespace kestovar {

struct HistoryRecovery {
    enum class Kind { setAside, unavailable };
    Kind kind = Kind::setAside;
    std::string reason;                 // the error that made the file unusable
    std::filesystem::path setAsidePath; // where the damaged file is kept (setAside)

    // The text for the user.
    std::string message() const;
};

// A failure that says the file's content is damaged (as opposed to a file
// that is busy, unreadable for its permissions or on a full disk).
bool isDamage(const HistoryFailure& failure);

// Renames the file with its -wal and -shm to "<file>.corrupt-<unix time>"
// (a number appended when that exists); nothing is deleted. Returns the new
// path of the main file, or none when it could not be moved.
std::optional<std::filesystem::path> moveDamagedFileAside(const std::filesystem::path& file, Date now);

}  // namespace kestovar
