/*
 * Keeps unusable stores under numbered backup names, and finds or deletes them later. The names
 * are built in one function and parsed back in another, so a change to the format must be made in
 * both.
 */
#include "app/profiles/StoreBackups.h"

#include <algorithm>
#include <string>

#include "app/history/DatabaseFiles.h"
#include "platform/log/Log.h"

namespace kestovar {

namespace {

// The loop stops before this value, so the numbers tried are 1 to 999.
constexpr int kMaxStoreBackups = 1000;

}  // namespace

std::filesystem::path storeBackupPath(const std::filesystem::path& store, int number) {
    auto name = store.string() + ".previous";
    if (number > 1) name += "." + std::to_string(number);
    return name;
}

std::optional<std::filesystem::path> moveStoreAside(const std::filesystem::path& store) {
    std::error_code error;
    if (!std::filesystem::exists(store, error)) return std::nullopt;
    // The reason logged when every number is taken.
    std::string problem = "no free backup name";
    for (int number = 1; number < kMaxStoreBackups; ++number) {
        const auto backup = storeBackupPath(store, number);
        if (databaseFilesExist(backup)) continue;
        // Taken meanwhile (the move never replaces a file): try the next name.
        if (!moveDatabaseFiles(store, backup, problem)) {
            if (databaseFilesExist(backup)) continue;
            break;
        }
        plainLog("Moved " + store.string() + " to " + backup.string());
        return backup;
    }
    plainLog("Unable to move old database, " + problem);
    return std::nullopt;
}

std::vector<std::filesystem::path> storeBackups(const std::filesystem::path& store) {
    std::vector<std::pair<int, std::filesystem::path>> numbered;
    const auto prefix = store.filename().string() + ".previous";
    std::error_code error;
    // If the directory cannot be opened, the iterator starts at its end and the list comes back
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator(store.parent_path(), error)) {
        const auto name = entry.path().filename().string();
        if (name == prefix) {
            numbered.emplace_back(1, entry.path());
        } else if (name.starts_with(prefix + ".")) {
            // At most five digits keep std::stoi from overflowing. A companion such as
            // ".previous.2-wal" fails the digits test, so the list holds main files only.
            const auto digits = name.substr(prefix.size() + 1);
            if (!digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos)
                numbered.emplace_back(std::stoi(digits), entry.path());
        }
    }
    // Sorts by number, since by name ".previous.10" would come before ".previous.2".
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::filesystem::path> found;
    for (auto& [number, path] : numbered) found.push_back(std::move(path));
    return found;
}

// Removing a missing file is no error, and real errors are ignored, so one file that stays does
// not keep the others from being deleted.
void deleteStoreAndBackups(const std::filesystem::path& store) {
    auto files = storeBackups(store);
    files.insert(files.begin(), store);
    std::error_code error;
    for (const auto& file : files) {
        std::filesystem::remove(file, error);
        for (const char* suffix : databaseCompanionSuffixes) std::filesystem::remove(file.string() + suffix, error);
    }
}

}  // namespace kestovar
