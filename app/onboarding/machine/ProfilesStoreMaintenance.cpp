#include "app/onboarding/machine/ProfilesStoreMaintenance.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "platform/defaults/DefaultsLocation.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::onboarding {

namespace {

bool hasNoSpaceLeft(const std::filesystem::path& folder) {
    struct statvfs space {};
    return ::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

}  // namespace

// SQLite names a full disk "disk I/O error" when the store's shared-memory file
// cannot be made: said as what it is, the user knows what to do.
ConfigurationStoreMaintenance::Outcome ProfilesStoreMaintenance::converted(const StoreOutcome& outcome) const {
    if (!outcome) return std::nullopt;
    if (outcome->domain == sqliteErrorDomain && (outcome->code & 0xff) == SQLITE_IOERR && hasNoSpaceLeft(store_->folder()))
        return OnboardingError{outcome->domain, SQLITE_FULL, sqlite3_errstr(SQLITE_FULL)};
    return OnboardingError{outcome->domain, outcome->code, outcome->description};
}

bool ProfilesStoreMaintenance::needsMigration() { return store_->needsMigration(); }

ConfigurationStoreMaintenance::Outcome ProfilesStoreMaintenance::migrate(const Progress& progress) {
    auto outcome = store_->migrateStore(progress);
    store_->removePersistentStores();
    return converted(outcome);
}

ConfigurationStoreMaintenance::Outcome ProfilesStoreMaintenance::check() {
    // A first start has no data folder yet; that is no damaged store.
    std::error_code ignored;
    std::filesystem::create_directories(store_->folder(), ignored);
    auto outcome = store_->testOpen();
    store_->removePersistentStores();
    return converted(outcome);
}

std::optional<std::filesystem::path> ProfilesStoreMaintenance::moveAside() { return store_->moveCorruptedDatabase(); }

bool isDamagedStore(const OnboardingError& error) {
    return isStoreDamage(StoreError{error.domain, error.code, error.description});
}

bool ProfilesStoreMaintenance::hasStore() {
    std::error_code error;
    return std::filesystem::exists(store_->storePath(), error);
}

void resetUserDefaults() {
    UserDefaults::standard().removePersistentDomain();
    UserDefaults(kGroupDefaultsSuite).removePersistentDomain();
}

}  // namespace kestovar::onboarding
