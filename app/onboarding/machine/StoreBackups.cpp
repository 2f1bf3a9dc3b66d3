/*
 * Moves an old database out of the way under a numbered .previous name, lists such backups lowest
 * number first, and deletes them together with the store. A store is treated as up to three files,
 * the main one plus its -wal and -shm companions, so moving and deleting deal with the companions
 * too. Renames and removals report through an error code instead of throwing, and a failed rename
 * is logged.
 */
#include "app/onboarding/machine/StoreBackups.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/log/Log.h"

namespace kestovar::onboarding {

namespace {

constexpr std::array<const char*, 2> kCompanions{"-wal", "-shm"};

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    return std::filesystem::path(path.string() + suffix);
}

// A backup number counts as taken if even one of its three files exists, so a companion left
// behind without its main file still blocks that number.
bool anyExists(const std::filesystem::path& base) {
    std::error_code error;
    if (std::filesystem::exists(base, error)) return true;
    for (const char* suffix : kCompanions) {
        if (std::filesystem::exists(withSuffix(base, suffix), error)) return true;
    }
    return false;
}

constexpr int kMaxBackups = 1000;

}  // namespace

// Number 1 carries no digits: data.db gives data.db.previous, while number 3 gives
// data.db.previous.3. storeBackups() parses the same pattern, so the two must change together.
std::filesystem::path storeBackupPath(const std::filesystem::path& store, int number) {
    auto name = store.string() + ".previous";
    if (number > 1) name += "." + std::to_string(number);
    return name;
}

std::optional<std::filesystem::path> moveStoreAside(const std::filesystem::path& store) {
    std::error_code error;
    if (!std::filesystem::exists(store, error)) return std::nullopt;
    int number = 1;
    while (number < kMaxBackups && anyExists(storeBackupPath(store, number))) ++number;
    const auto backup = storeBackupPath(store, number);
    // The -wal and -shm files go first: a stale log left beside a new, empty
    // store would be replayed into it.
    for (const char* suffix : kCompanions) {
        const auto from = withSuffix(store, suffix);
        if (!std::filesystem::exists(from, error)) continue;
        std::filesystem::rename(from, withSuffix(backup, suffix), error);
        if (error) plainLog("Unable to move old database, " + error.message());
    }
    std::filesystem::rename(store, backup, error);
    if (error) {
        plainLog("Unable to move old database, " + error.message());
        return std::nullopt;
    }
    plainLog("Moved " + store.string() + " to " + backup.string());
    return backup;
}

std::vector<std::filesystem::path> storeBackups(const std::filesystem::path& store) {
    std::vector<std::pair<int, std::filesystem::path>> numbered;
    const auto prefix = store.filename().string() + ".previous";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(store.parent_path(), error)) {
        const auto name = entry.path().filename().string();
        if (name == prefix) {
            numbered.emplace_back(1, entry.path());
        } else if (name.starts_with(prefix + ".")) {
            const auto digits = name.substr(prefix.size() + 1);
            // Five digits at most keep std::stoi within range, and the digit check rejects
            // companions such as data.db.previous.2-wal, so the list holds main files only.
            if (!digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos)
                numbered.emplace_back(std::stoi(digits), entry.path());
        }
    }
    // Pairs compare by number first, so backup 10 comes after backup 2, which sorting by name
    // would reverse.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::filesystem::path> found;
    for (auto& [number, path] : numbered) found.push_back(std::move(path));
    return found;
}

void deleteStoreAndBackups(const std::filesystem::path& store) {
    auto files = storeBackups(store);
    files.insert(files.begin(), store);
    std::error_code error;
    for (const auto& file : files) {
        // Removing a file that does not exist is no error, so companions need no check beforehand.
        std::filesystem::remove(file, error);
        for (const char* suffix : kCompanions) std::filesystem::remove(withSuffix(file, suffix), error);
    }
}

}  // namespace kestovar::onboarding
