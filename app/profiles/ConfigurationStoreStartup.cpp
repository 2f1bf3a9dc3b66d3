#include "app/profiles/ConfigurationStoreStartup.h"

namespace kestovar {

StoreStartupReport prepareConfigurationStore(ConfigurationStore& store, bool resetRequested,
                                             const ConfigurationStore::ProgressHandler& progress) {
    if (resetRequested) {
        store.moveCorruptedDatabase();
        return {StoreStartup::reset, std::nullopt};
    }
    if (store.needsMigration()) {
        auto error = store.migrateStore(progress);
        store.removePersistentStores();
        if (!error) return {StoreStartup::migrated, std::nullopt};
        store.moveCorruptedDatabase();
        return {StoreStartup::movedAside, error};
    }
    auto error = store.testOpen();
    if (error) store.moveCorruptedDatabase();
    store.removePersistentStores();
    return {error ? StoreStartup::movedAside : StoreStartup::opened, error};
}

}  // namespace kestovar
