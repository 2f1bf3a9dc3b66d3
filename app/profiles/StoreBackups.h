#pragma once
// Backups of a SQLite store that could not be used. A store is moved aside
// with its -wal and -shm files (those first); an earlier backup is never
// replaced, so a second failure cannot take the user's data with it.
#include <filesystem>
#include <optional>
#include <vector>

namespace kestovar {

// "<store>.previous", then "<store>.previous.2", "<store>.previous.3", ...
std::filesystem::path storeBackupPath(const std::filesystem::path& store, int number);
// Moves the store and its companions to the first free backup name and returns
// it; nothing when there was no store file or it could not be moved (then
// nothing was moved). Errors are logged.
std::optional<std::filesystem::path> moveStoreAside(const std::filesystem::path& store);
// The backups that exist, oldest first.
std::vector<std::filesystem::path> storeBackups(const std::filesystem::path& store);
// Deletes the store, its companions and every backup.
void deleteStoreAndBackups(const std::filesystem::path& store);

}  // namespace kestovar
