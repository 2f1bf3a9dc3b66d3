#pragma once
// What start-up does with the configuration store before anything else
// opens it: a requested reset moves it aside; an older store is migrated;
// otherwise it is test-opened. A damaged store (isStoreDamage) is moved aside
// with its -wal and -shm and the application starts with an empty one; a
// store that is only busy, locked, full or unreadable is left as it is and
// reported unavailable. The store is left closed.
#include "app/profiles/ConfigurationStore.h"

namespace kestovar {

enum class StoreStartup { opened, migrated, reset, movedAside, unavailable };

struct StoreStartupReport {
    StoreStartup result = StoreStartup::opened;
    StoreOutcome error;  // why it was moved aside or is unavailable
    std::optional<std::filesystem::path> backup;  // where it was moved
};

StoreStartupReport prepareConfigurationStore(ConfigurationStore& store, bool resetRequested,
                                             const ConfigurationStore::ProgressHandler& progress = {});

}  // namespace kestovar
