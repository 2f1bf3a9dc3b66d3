#pragma once
// A SQLite database on disk is up to three files: the main file and its -wal
// and -shm companions. They move together.
#include <filesystem>
#include <string>

namespace kestovar {

// "-wal" and "-shm", in the order they are moved.
inline constexpr const char* databaseCompanionSuffixes[] = {"-wal", "-shm"};

// Whether `file` or one of its companions exists.
bool databaseFilesExist(const std::filesystem::path& file);

// Renames `from` and its companions to `to` (plus the suffixes). The
// companions go first: a crash in between must not leave an old log beside a
// store started anew, whose next open would replay it. When a rename fails,
// those already done are undone and `error` says what failed. Nothing is
// deleted and nothing existing at `to` is replaced (false when it exists).
bool moveDatabaseFiles(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

}  // namespace kestovar
