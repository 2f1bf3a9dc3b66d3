#pragma once
// Under which domain the traffic of a remote host is shown, from the
// bundle's table of base domains and their named patterns (results cached
// for the 1000 most recently seen hosts), and the user's shadowed (hidden)
// domains, kept encrypted in the application-group suite. Not locked: the
// presentation model calls it on its model queue only.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/domains/EncryptedDefaults.h"
#include "app/model/DomainEntry.h"
#include "app/model/DomainRepositoryProtocol.h"
#include "shared/util/LRUCache.h"

namespace kestovar {

class DomainRepository : public DomainRepositoryProtocol {
public:
    static constexpr std::int64_t cacheCapacity = 1000;
    static constexpr const char* shadowedDomainsKey = "ShadowedDomains";

    // The main bundle's property list `resource`.`type` and the encrypted store
    // on the application-group suite, its key where makeSecretKeyStore() keeps it.
    DomainRepository(std::string_view resource, std::string_view type);
    DomainRepository(std::map<std::string, DomainEntry> table, std::shared_ptr<EncryptedDefaults> store);

    std::pair<std::optional<std::string>, bool> baseDomain(const std::optional<std::string>& host,
                                                           const std::optional<std::string>& base) override;
    std::set<std::string> shadowedDomains() const override { return shadowedDomains_; }
    void addShadowedDomains(const std::vector<std::string>& domains) override;
    void deleteShadowedDomains(const std::vector<std::string>& domains) override;

    // Writes the whole set, unless the stored one could not be read: then the
    // stored one is read again first and the changes made since are applied to
    // it, and while it stays unreadable nothing is written (the changes hold
    // for this run only). False when nothing was written.
    bool saveShadowedDomains();
    // Replaces the set by the stored one when that can be read; else keeps it.
    bool loadShadowedDomains();
    // The stored set could not be read at the last attempt.
    bool storedSetUnreadable() const { return loadFailed_; }
    bool storedShadowedDomainsUnreadable() const override { return loadFailed_; }
    // The user discards a stored set that cannot be read (its key is gone): it
    // is removed, and the set of this run is saved in its place. False when
    // the stored set could be read (nothing is discarded) or the save failed.
    bool forgetUnreadableShadowedDomains() override;

    // "<n> base domain(s). Cache usage <percent>%\n" then each base domain and its entry.
    std::string description() const;

private:
    bool shadowed(const std::string& host, const std::string& base) const;

    std::map<std::string, DomainEntry> coalescedDomains_;
    LRUCache<std::string, std::string> domainCache_{cacheCapacity};
    std::shared_ptr<EncryptedDefaults> encryptedDefaults_;
    std::set<std::string> shadowedDomains_;
    bool loadFailed_ = false;
    // Changes made while the stored set was unreadable, to be applied to it once it can be read.
    std::set<std::string> pendingAdded_;
    std::set<std::string> pendingDeleted_;
};

}  // namespace kestovar
