#pragma once
// Marks what the history no longer needs (finer buckets under old coarse
// buckets, stale buckets of every level) and purges marked buckets and
// unreferenced domains in small batches.
#include <SQLiteCpp/Database.h>

#include <cstdint>

#include "app/history/Domain.h"
#include "app/history/TimeBudget.h"

namespace kestovar {

struct HistoryCleanup {
    static constexpr int purgeBatch = 50;

    // Visits the levels from the day level down and marks at most one counted
    // batch. Ages are measured back from the end of the level's last bucket,
    // but never from later than `now`, so a bucket stamped in the future
    // cannot age the rest of the history. Returns the count of that batch.
    static int markLevels(SQLite::Database& db, std::int64_t now, const TimeBudget& budget);

    // Deletes up to 50 marked buckets (their samples go with them) within the
    // budget or, when none is marked, up to 50 unreferenced domains. Returns
    // how many went.
    static int purge(SQLite::Database& db, Domain::IdCacheType& domains, const TimeBudget& budget);
};

// Gives unfinished sessions of earlier runs their end, removes sessions that
// recorded nothing, and flags every bucket without children lowest.
struct HistoryRepair {
    static void run(SQLite::Database& db);
};

}  // namespace kestovar
