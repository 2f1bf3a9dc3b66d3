/*
 * Settles the state of a store before normal use: a requested reset comes first, then a version
 * mismatch leads to migration, and otherwise the file is test-opened. Failures of the last two
 * paths meet in afterStoreFailure(), which decides between moving the file aside and reporting it
 * unavailable.
 */
#include "app/profiles/ConfigurationStoreStartup.h"

namespace kestovar {
namespace {

StoreStartupReport afterStoreFailure(ConfigurationStore& store, StoreError error) {
    if (!isStoreDamage(error)) return {StoreStartup::unavailable, std::move(error), std::nullopt};
    auto backup = store.moveCorruptedDatabase();
    // Not moved: it stays where it was, and nothing may overwrite it.
    if (!backup) return {StoreStartup::unavailable, std::move(error), std::nullopt};
    return {StoreStartup::movedAside, std::move(error), std::move(backup)};
}

}  // namespace

StoreStartupReport prepareConfigurationStore(ConfigurationStore& store, bool resetRequested,
                                             const ConfigurationStore::ProgressHandler& progress) {
    if (resetRequested) {
        auto backup = store.moveCorruptedDatabase();
        return {StoreStartup::reset, std::nullopt, std::move(backup)};
    }
    if (store.needsMigration()) {
        auto error = store.migrateStore(progress);
        // Closed on success and failure alike, since the next opener must find the store closed.
        store.removePersistentStores();
        if (!error) return {StoreStartup::migrated, std::nullopt, std::nullopt};
        return afterStoreFailure(store, std::move(*error));
    }
    auto error = store.testOpen();
    store.removePersistentStores();
    if (!error) return {StoreStartup::opened, std::nullopt, std::nullopt};
    return afterStoreFailure(store, std::move(*error));
}

}  // namespace kestovar
