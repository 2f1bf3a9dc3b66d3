#pragma once
// What start-up does with the configuration store before anything else
// opens it: a requested reset moves it aside; an older store is migrated;
// otherwise it is test-opened. A store that cannot be migrated or opened is
// moved aside (with its -wal and -shm) and the application starts with an
// empty one. The store is left closed.
#include "app/profiles/ConfigurationStore.h"

namespace kestovar {

enum class StoreStartup { opened, migrated, reset, movedAside };

struct StoreStartupReport {
    StoreStartup result = StoreStartup::opened;
    StoreOutcome error;  // why it was moved aside
};

StoreStartupReport prepareConfigurationStore(ConfigurationStore& store, bool resetRequested,
                                             const ConfigurationStore::ProgressHandler& progress = {});

}  // namespace kestovar
