#include "app/profiles/StoreBusyWait.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

namespace kestovar {

namespace {

// SQLite calls this each time a lock it needs is held elsewhere: non-zero to try again.
int waitOnStoreLock(void* context, int attempts) {
    const auto& wait = *static_cast<const StoreBusyWait*>(context);
    if (!wait.keepsWaiting(attempts * StoreBusyWait::step)) return 0;
    sqlite3_sleep(static_cast<int>(StoreBusyWait::step.count()));
    return 1;
}

}  // namespace

void StoreBusyWait::install(SQLite::Database& db) { sqlite3_busy_handler(db.getHandle(), waitOnStoreLock, this); }

bool StoreBusyWait::keepsWaiting(std::chrono::milliseconds waited) const {
    if (closing_.load() || mainQueueWaiters_.load() > 0) return false;
    return waited < timeout_;
}

}  // namespace kestovar
