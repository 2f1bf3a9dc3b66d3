#pragma once
// The row-id caches of one history store. Touched only inside the store's
// writes; emptied when a write rolls back, so that no cached id names a row
// that was never committed.
#include "app/history/AppEntry.h"
#include "app/history/Domain.h"
#include "app/history/Session.h"

namespace kestovar {

struct HistoryIdCaches {
    Session::IdCacheType sessions{Session::cacheCapacity};
    AppEntry::IdCacheType apps{AppEntry::cacheCapacity};
    Domain::IdCacheType domains{Domain::cacheCapacity};

    void clear() {
        sessions.clear();
        apps.clear();
        domains.clear();
    }
};

}  // namespace kestovar
