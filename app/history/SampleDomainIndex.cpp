/*
 * Creates an index on the keyed sample table's domain column and drops it in the destructor, so
 * that it lasts as long as the object.
 */
#include "app/history/SampleDomainIndex.h"

#include <fmt/format.h>

#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"

namespace kestovar {

SampleDomainIndex::SampleDomainIndex(SQLite::Database& db) : db_(db) {
    SQLite::Statement present(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?");
    present.bind(1, name);
    present.executeStep();
    // An index already present leaves built_ false, so the destructor keeps it.
    if (present.getColumn(0).getInt64() != 0) return;
    db.exec(fmt::format("CREATE INDEX {} ON {}({})", name, Sample::tableName, Sample::Columns::domainId));
    built_ = true;
}

SampleDomainIndex::~SampleDomainIndex() {
    if (!built_) return;
    // An exception that left the destructor would end the program.
    try {
        // After a rollback there is nothing left to drop.
        db_.exec(fmt::format("DROP INDEX IF EXISTS {}", name));
    } catch (const std::exception& error) {
        historyLog().error("The samples' domain index could not be dropped: {}", error.what());
    }
}

}  // namespace kestovar
