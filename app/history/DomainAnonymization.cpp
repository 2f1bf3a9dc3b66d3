#include "app/history/DomainAnonymization.h"

#include <fmt/format.h>

#include "app/history/HistoryLog.h"
#include "app/history/Sample.h"
#include "app/history/SqlValues.h"
#include "platform/log/OutsideText.h"

namespace kestovar {

DomainAnonymization::DomainAnonymization(SQLite::Database& db, Domain::IdCacheType& cache)
    : db_(db),
      cache_(cache),
      localOthers_(Domain::findOrInsert(std::nullopt, std::nullopt, false, db, cache)),
      remoteOthers_(Domain::findOrInsert(std::nullopt, std::nullopt, true, db, cache)),
      move_(db) {}

void DomainAnonymization::run(const std::vector<std::string>& base, const std::vector<std::string>& subDomains) {
    // Whatever the connection was set to: erased names must not stay readable in free space.
    db_.exec("PRAGMA secure_delete = ON");
    for (const auto& name : base) eraseWhere(Domain::Columns::base, name);
    for (const auto& name : subDomains) eraseWhere(Domain::Columns::name, name);
    const int removed = Domain::deleteUnused(unusedDomainsLimit, db_, cache_);
    historyLog().debug("Removed {} domains after anonymizing", removed);
    index_.reset();
}

void DomainAnonymization::eraseWhere(const char* column, const std::string& value) {
    // An empty name is no domain: it must not reach rows that merely lack one.
    if (value.empty()) {
        historyLog().error("Refusing to anonymize an empty domain name");
        return;
    }
    SQLite::Statement query(db_, fmt::format("SELECT {}, {}, {}, {} FROM {} WHERE {} = ? ORDER BY {}",
                                             Domain::Columns::id, Domain::Columns::name, Domain::Columns::base,
                                             Domain::Columns::remote, Domain::tableName, column, Domain::Columns::id));
    query.bind(1, value);
    std::vector<Domain> rows;
    while (query.executeStep()) {
        auto row = Domain::fromRow(query);
        if (row.name) rows.push_back(std::move(row));  // the others domains are never erased
    }
    historyLog().debug("Fetched {} domains", rows.size());
    for (const auto& row : rows) erase(row);
}

void DomainAnonymization::erase(const Domain& domain) {
    using C = Sample::Columns;
    const std::int64_t target = domain.remote ? remoteOthers_ : localOthers_;
    // The samples of each erased domain are found, moved and checked gone through it.
    if (!index_) index_.emplace(db_);
    std::vector<Sample> samples;
    {
        SQLite::Statement query(db_, fmt::format("SELECT {} FROM {} WHERE {} = ?", Sample::selection(),
                                                 Sample::allRowsName, C::domainId));
        query.bind(1, *domain.id);
        while (query.executeStep()) samples.push_back(Sample::fromRow(query));
    }
    historyLog().debug("Fetched {} samples for domain {}", samples.size(),
                       priv(outside(domain.name.value_or("???"))));
    int deleted = 0;
    for (const char* table : {Sample::tableName, Sample::unkeyedTableName}) {
        SQLite::Statement remove(db_, fmt::format("DELETE FROM {} WHERE {} = ?", table, C::domainId));
        remove.bind(1, *domain.id);
        deleted += remove.exec();
    }
    historyLog().debug("Deleted {} samples", deleted);
    for (const auto& sample : samples) {
        move_.add(SampleKey{sample.appId, sample.bucketId, target, sample.sessionId},
                  SampleCounters{sample.input, sample.output, sample.inputFiltered, sample.outputFiltered});
    }
    // The row goes now, whatever the limit of the unused-domain removal, and
    // the cache forgets it, so that no later save names a removed row.
    SQLite::Statement drop(db_, fmt::format("DELETE FROM {} WHERE {} = ?", Domain::tableName, Domain::Columns::id));
    drop.bind(1, *domain.id);
    drop.exec();
    cache_.remove(Domain::HashKey{domain.name, domain.remote});
}

}  // namespace kestovar
