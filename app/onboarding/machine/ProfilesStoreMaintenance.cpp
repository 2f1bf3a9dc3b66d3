#include "app/onboarding/machine/ProfilesStoreMaintenance.h"

#include "app/history/ApplicationSupport.h"
#include "app/history/HistoryStore.h"
#include "app/onboarding/machine/StoreBackups.h"
#include "platform/defaults/DefaultsLocation.h"
#include "platform/defaults/UserDefaults.h"

namespace kestovar::onboarding {

namespace {

ConfigurationStoreMaintenance::Outcome converted(const StoreOutcome& outcome) {
    if (!outcome) return std::nullopt;
    return OnboardingError{outcome->domain, outcome->code, outcome->description};
}

}  // namespace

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

void ProfilesStoreMaintenance::moveAside() {
    store_->removePersistentStores();
    moveStoreAside(store_->storePath());
}

void ProfilesStoreMaintenance::deleteAll() {
    store_->removePersistentStores();
    deleteStoreAndBackups(store_->storePath());
}

void deleteUserData() {
    UserDefaults::standard().removePersistentDomain();
    UserDefaults(kGroupDefaultsSuite).removePersistentDomain();
    if (const auto folder = applicationSupportDirectory()) deleteStoreAndBackups(*folder / HistoryStore::historyFile);
}

}  // namespace kestovar::onboarding
