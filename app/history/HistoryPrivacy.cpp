// The privacy pane's operations on the history: the list of recorded remote
// domains and their erasure.
#include <fmt/format.h>

#include "app/history/DomainAnonymization.h"
#include "app/history/HistoryLog.h"
#include "app/history/HistoryStore.h"

namespace kestovar {

// Reads the named remote domains off the caller's thread of control and answers through
// onComplete, with the list or a failure. Rows without a name or named "::" are left out; sorting
// by base first keeps the domains of one base together.
void HistoryStore::allDomains(std::function<void(HistoryResult<std::vector<Domain>>)> onComplete) {
    using C = Domain::Columns;
    // The callback holds this pointer, so the store stays alive until the read has answered.
    auto self = shared_from_this();
    database_->asyncRead([self, onComplete = std::move(onComplete)](SQLite::Database* db, std::exception_ptr error) {
        using Result = std::vector<Domain>;
        // Without a connection there is nothing to query, and the error passed beside it becomes
        // the answer.
        if (!db) {
            self->deliver<Result>(onComplete, HistoryFailure::from(error));
            return;
        }
        try {
            SQLite::Statement query(
                *db, fmt::format("SELECT {}, {}, {}, {} FROM {} WHERE {} IS NOT NULL AND {} != '::' AND {} = 1 "
                                 "ORDER BY {} ASC, {} ASC",
                                 C::id, C::name, C::base, C::remote, Domain::tableName, C::name, C::name, C::remote,
                                 C::base, C::name));
            Result domains;
            while (query.executeStep()) domains.push_back(Domain::fromRow(query));
            self->deliver<Result>(onComplete, std::move(domains));
        } catch (...) {
            self->deliver<Result>(onComplete, HistoryFailure::from(std::current_exception()));
        }
    });
}

// Erases in one write transaction, then has the log cut, then answers. onComplete is moved from
// step to step and ends in either the failure or the success branch, so the caller gets one
// answer.
void HistoryStore::anonymizeDomains(std::vector<std::string> base, std::vector<std::string> subDomains,
                                    std::function<void(HistoryResult<HistoryDone>)> onComplete) {
    auto self = shared_from_this();
    database_->asyncWrite(
        [self, base = std::move(base), subDomains = std::move(subDomains)](SQLite::Database& db) {
            // The domain id cache is handed over here because it may be touched only inside a
            // write.
            DomainAnonymization(db, self->caches_.domains).run(base, subDomains);
        },
        [self, onComplete = std::move(onComplete)](std::exception_ptr error) mutable {
            if (error) {
                // The transaction was rolled back: nothing of the erasure was kept.
                const auto failure = HistoryFailure::from(error);
                historyLog().error("Error anonymizing domains: {}", failure.description);
                self->deliver<HistoryDone>(std::move(onComplete), failure);
                return;
            }
            // The erasure is committed by now, so the caller hears of success even when the
            // checkpoint fails; that is only logged.
            self->checkpointAfterErasing([self, onComplete = std::move(onComplete)]() mutable {
                self->deliver<HistoryDone>(std::move(onComplete), HistoryDone{});
            });
        });
}

void HistoryStore::checkpointAfterErasing(std::function<void()> done) {
    // An in-memory history has no log file to cut, so the caller continues at once.
    if (inMemory()) {
        if (done) done();
        return;
    }
    // The erased rows were overwritten in their pages (secure_delete); the
    // log still holds the pages as they were until it is copied back and cut.
    database_->asyncWriteWithoutTransaction(
        [](SQLite::Database& db) {
            // SQLite refuses a checkpoint on a connection that is inside a write transaction,
            // hence the call without one.
            SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
            if (checkpoint.executeStep() && checkpoint.getColumn(0).getInt() != 0) {
                historyLog().error("Erased domains stay in the write-ahead log until the next checkpoint: a reader "
                                   "was busy");
            }
        },
        [done = std::move(done)](std::exception_ptr error) {
            if (error) historyLog().error("Checkpoint failed: {}", HistoryFailure::from(error).description);
            if (done) done();
        });
}

}  // namespace kestovar
