#pragma once
// Erases the identity of domains inside one write transaction: their samples
// are added into the nameless "others" domain of their side and their rows
// are removed, with the id cache told. Errors are thrown to the transaction.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <vector>

#include "app/history/Domain.h"
#include "app/history/SampleDomainIndex.h"
#include "app/history/SampleUpsert.h"

namespace kestovar {

class DomainAnonymization {
public:
    static constexpr std::int64_t unusedDomainsLimit = 10000;

    DomainAnonymization(SQLite::Database& db, Domain::IdCacheType& cache);
    // Every domain row whose base is one of `base`, then every row named one of `subDomains`.
    void run(const std::vector<std::string>& base, const std::vector<std::string>& subDomains);

private:
    void eraseWhere(const char* column, const std::string& value);
    void erase(const Domain& domain);

    SQLite::Database& db_;
    Domain::IdCacheType& cache_;
    std::int64_t localOthers_;
    std::int64_t remoteOthers_;
    SampleUpsert move_;
    // Built with the first domain erased, for the rest of the run.
    std::optional<SampleDomainIndex> index_;
};

}  // namespace kestovar
