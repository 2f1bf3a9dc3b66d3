#pragma once
// What the presentation tree needs of the domain repository: the domain a host's
// traffic is grouped under and the user's shadowed domains. The repository with
// the bundled base-domain table plugs in here; the plain one below groups every
// host under itself and keeps the shadowed set in memory.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestovar {

class DomainRepositoryProtocol {
public:
    virtual ~DomainRepositoryProtocol() = default;
    // (grouping domain, shadowed) for a host name and its base domain: (none, false)
    // when either is missing, (none, true) when one of them is shadowed.
    virtual std::pair<std::optional<std::string>, bool> baseDomain(
        const std::optional<std::string>& host, const std::optional<std::string>& base) = 0;
    virtual std::set<std::string> shadowedDomains() const = 0;
    virtual void addShadowedDomains(const std::vector<std::string>& domains) = 0;
    virtual void deleteShadowedDomains(const std::vector<std::string>& domains) = 0;
    // The stored set could not be read (its key is gone or another one).
    virtual bool storedShadowedDomainsUnreadable() const { return false; }
    // Discards that stored set for good and saves this run's in its place.
    virtual bool forgetUnreadableShadowedDomains() { return false; }
};

class PlainDomainRepository : public DomainRepositoryProtocol {
public:
    std::pair<std::optional<std::string>, bool> baseDomain(const std::optional<std::string>& host,
                                                           const std::optional<std::string>& base) override {
        if (!host || !base) return {std::nullopt, false};
        if (shadowed_.count(*host) || shadowed_.count(*base)) return {std::nullopt, true};
        return {*host, false};
    }
    std::set<std::string> shadowedDomains() const override { return shadowed_; }
    void addShadowedDomains(const std::vector<std::string>& domains) override {
        shadowed_.insert(domains.begin(), domains.end());
    }
    void deleteShadowedDomains(const std::vector<std::string>& domains) override {
        for (const auto& domain : domains) shadowed_.erase(domain);
    }

private:
    std::set<std::string> shadowed_;
};

}  // namespace kestovar
