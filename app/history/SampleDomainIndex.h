#pragma once
// An index of the samples by domain for the length of one erasure or removal
// of domains. A minute's save would have to put every row into such an index
// too, at a place of its own per domain, and pay most of its time for it; the
// rare work that deletes domains (whose rows each must be checked for samples
// still naming them) builds it instead, once, and drops it when done.
#include <SQLiteCpp/Database.h>

namespace kestovar {

class SampleDomainIndex {
public:
    // Builds the index unless the file has one; in the caller's transaction.
    explicit SampleDomainIndex(SQLite::Database& db);
    // Drops the index it built.
    ~SampleDomainIndex();
    SampleDomainIndex(const SampleDomainIndex&) = delete;
    SampleDomainIndex& operator=(const SampleDomainIndex&) = delete;

    static constexpr const char* name = "sample_on_domainId";

private:
    SQLite::Database& db_;
    bool built_ = false;
};

}  // namespace kestovar
