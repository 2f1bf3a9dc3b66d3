/*
 * Shrinks the stored history in two separate steps: marking buckets as deleted, then removing
 * marked rows. Marking walks the levels from coarsest to finest and stops after the first level
 * that yields something, so a large backlog is spread over several calls. Purging works from the
 * deleted flag in the bucket table, which is the state the two steps share. It turns to
 * unreferenced domains only in a call that removed no bucket.
 */
#include "app/history/HistoryCleanup.h"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/calendar/DateInterval.h"
#include "app/history/Bucket.h"
#include "app/history/HistoryLevel.h"
#include "app/history/HistoryLog.h"

namespace kestovar {
namespace {

std::string cleanupDateText(std::int64_t seconds) { return describeDate(Date::sinceReferenceDate(static_cast<double>(seconds))); }

}  // namespace

int HistoryCleanup::markLevels(SQLite::Database& db, std::int64_t now, const TimeBudget& budget) {
    historyLog().info("----- Starting periodic cleanup task -----");
    int total = 0;
    const auto& levels = HistoryLevel::all();
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const HistoryLevel& level = *it;
        const auto last = Bucket::latest(level, false, db);
        if (!last) continue;
        historyLog().info("------ Cleaning Level {}, last bucket {} date {} ------", level.index, last->id.value_or(-1),
                          cleanupDateText(last->endTime));
        const TimeBudget levelTime = budget.restarted();
        // With a last bucket ending at 10000 and now at 9000, the reference is 9000; keeping
        // children for 3000 seconds then gives a cutoff of 6000.
        const std::int64_t reference = std::min(last->endTime, now);
        if (level.index > 0 && level.keepChildren > 0) {
            const std::int64_t cutoff = reference - level.keepChildren;
            const auto newestOld = Bucket::latest(level, false, cutoff, db);
            // Without such a bucket the level is left at once, so its stale pass is skipped too
            // and the walk goes on to the next finer level.
            if (!newestOld) {
                historyLog().info("------ Done cleaning child level {} (of level {}) in {:f} s ------", level.index - 1,
                                  level.index, levelTime.elapsed());
                continue;
            }
            // The children are marked against the end of a bucket that exists at this level, not
            // the bare cutoff: with a cutoff of 6000 and a bucket ending at 5400, the limit is
            // 5400.
            const std::int64_t end = newestOld->endTime;
            historyLog().info("Marking already aggregated child bucket(s) for deletion (last aggregated {})",
                              cleanupDateText(end));
            historyLog().info("Proposed deletion date: {}, actual delete date: {}", cleanupDateText(cutoff), cleanupDateText(end));
            const int marked = Bucket::markChildrenForDeletion(level, end, level.deleteLimit, db);
            historyLog().info("Marked {} aggregated children bucket(s) for deletion", marked);
            total += marked;
        }
        // The loop ends once anything was marked, so the total is zero on entering a level and the
        // stale pass runs only if no children were marked here.
        if (total == 0) {
            const std::int64_t staleLimit = reference - level.totalLifetime;
            historyLog().info("Deleting stale bucket(s)");
            historyLog().info("Will delete buckets before {}", cleanupDateText(staleLimit));
            // What was marked, not how many parents were flagged: the top
            // level has no parents, and its marking must end the run too.
            const int stale = Bucket::markForDeletion(staleLimit, level, level.deleteLimit, db).marked;
            // Finding nothing is normal at every level; finding something below the coarsest level
            // is logged as an error, yet still counts and ends the run.
            if (stale < 1 || level.index == levels.back().index) {
                historyLog().info("Removed {} stale bucket(s)", stale);
            } else {
                historyLog().error(
                    "Removed {} stale buckets(s) at level {}. This is an error at this level due to insufficient "
                    "aggregation cleanup.",
                    stale, level.index);
            }
            total = stale;
        }
        historyLog().info("------ Done cleaning Level {} in {:f} s ------", level.index, levelTime.elapsed());
        if (total > 0) break;
        if (budget.exhausted()) break;
    }
    return total;
}

int HistoryCleanup::purge(SQLite::Database& db, Domain::IdCacheType& domains, const TimeBudget& budget) {
    std::vector<std::int64_t> marked;
    {
        // Ids are collected first and the query is finalized with this block, so no cursor is open
        // on the table during the deletes.
        SQLite::Statement query(db, fmt::format("SELECT {} FROM {} WHERE {} = 1 LIMIT {}", Bucket::Columns::id,
                                                Bucket::tableName, Bucket::Columns::deleted, purgeBatch));
        while (query.executeStep()) marked.push_back(query.getColumn(0).getInt64());
    }
    int purged = 0;
    SQLite::Statement remove(db, fmt::format("DELETE FROM {} WHERE {} = ?", Bucket::tableName, Bucket::Columns::id));
    for (auto id : marked) {
        remove.reset();
        remove.bind(1, id);
        purged += remove.exec();
        // Tested after the delete, so even a spent budget lets one bucket go; the ids not reached
        // keep their mark for a later call.
        if (budget.exhausted()) break;
    }
    if (purged > 0) {
        historyLog().info("{} purged buckets", purged);
        return purged;
    }
    historyLog().info("Removing unused domain references");
    const TimeBudget domainTime = budget.restarted();
    const int removed = Domain::deleteUnused(purgeBatch, db, domains);
    if (removed == 0) {
        historyLog().info("No domains to remove");
    } else {
        historyLog().info("Removed {} unused domains after cleanup, time = {:f}s", removed, domainTime.elapsed());
    }
    return removed;
}

}  // namespace kestovar
