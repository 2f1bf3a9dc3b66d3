/*
 * Finds the domain a host is counted under and keeps the set of hidden domains. A lookup asks the
 * hidden set first, then the cache, then the table. A change to the hidden set holds in memory at
 * once, is noted as pending and is then saved with the whole set. After a failed load, loadFailed_
 * makes the next save read the stored set again and merge the pending changes into it, so that
 * names not yet seen are not overwritten.
 */
#include "app/domains/DomainRepository.h"

#include <fmt/format.h>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyListReader.h"
#include "platform/defaults/DefaultsLocation.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

const Logger& repositoryLog() {
    static const Logger log("DomainRepository");
    return log;
}

// A missing resource gives an empty table, with which a host that is not hidden counts as its own
// domain.
std::map<std::string, DomainEntry> bundledTable(std::string_view resource, std::string_view type) {
    const auto path = Bundle::main().pathForResource(resource, type);
    if (!path) return {};
    return DomainEntry::makeTable(readPropertyListFile(*path));
}

}  // namespace

DomainRepository::DomainRepository(std::string_view resource, std::string_view type)
    : DomainRepository(bundledTable(resource, type),
                       std::make_shared<EncryptedDefaults>(kGroupDefaultsSuite, makeSecretKeyStore())) {}

DomainRepository::DomainRepository(std::map<std::string, DomainEntry> table, std::shared_ptr<EncryptedDefaults> store)
    : coalescedDomains_(std::move(table)), encryptedDefaults_(std::move(store)) {
    // A failed load leaves the set empty for now and is remembered in loadFailed_, which later
    // saves look at.
    loadShadowedDomains();
}

bool DomainRepository::shadowed(const std::string& host, const std::string& base) const {
    if (shadowedDomains_.empty()) return false;
    if (shadowedDomains_.count(base)) return true;
    // The host itself and every domain it lies under: hiding a domain hides its subdomains.
    for (size_t from = 0; from != std::string::npos;) {
        // For a.b.com this looks up a.b.com, b.com and com in turn.
        if (shadowedDomains_.count(host.substr(from))) return true;
        const auto dot = host.find('.', from);
        from = dot == std::string::npos ? dot : dot + 1;
    }
    return false;
}

std::pair<std::optional<std::string>, bool> DomainRepository::baseDomain(const std::optional<std::string>& host,
                                                                         const std::optional<std::string>& base) {
    if (!host || !base) return {std::nullopt, false};
    // Checked before the cache, so a host cached earlier is reported as hidden as soon as its
    // domain is, and the cache needs no clearing when the set changes.
    if (shadowed(*host, *base)) return {std::nullopt, true};
    // The key is the host alone, so this relies on a host coming with the same base each time.
    if (auto cached = domainCache_.getValue(*host)) return {std::move(*cached), false};
    std::string result = *host;
    if (auto entry = coalescedDomains_.find(*base); entry != coalescedDomains_.end()) {
        // An empty entry folds the host into its base. Otherwise the entry may name a domain for
        // the host, and a host it has no name for keeps its own.
        if (entry->second.empty()) {
            result = *base;
        } else if (auto named = entry->second.baseDomain(*host)) {
            result = std::move(*named);
        }
    }
    domainCache_.setValue(result, *host);
    return {std::move(result), false};
}

void DomainRepository::addShadowedDomains(const std::vector<std::string>& domains) {
    // The names are the user's private list: only their number is logged.
    repositoryLog().debug("Adding {} shadow domain(s)", domains.size());
    for (const auto& domain : domains) {
        shadowedDomains_.insert(domain);
        // A name sits in one pending set at most and the last change wins: hidden and then shown
        // again, it is left in pendingDeleted_ only.
        pendingDeleted_.erase(domain);
        pendingAdded_.insert(domain);
    }
    saveShadowedDomains();
}

void DomainRepository::deleteShadowedDomains(const std::vector<std::string>& domains) {
    repositoryLog().debug("Deleting {} shadow domain(s)", domains.size());
    for (const auto& domain : domains) {
        shadowedDomains_.erase(domain);
        pendingAdded_.erase(domain);
        pendingDeleted_.insert(domain);
    }
    saveShadowedDomains();
}

bool DomainRepository::saveShadowedDomains() {
    if (loadFailed_) {
        const auto inMemory = shadowedDomains_;
        if (!loadShadowedDomains()) {
            shadowedDomains_ = inMemory;
            repositoryLog().error("Shadowed domains not saved: the stored list could not be read, it is kept as it is");
            return false;
        }
        // The stored set is the base; what the user changed meanwhile goes on top.
        for (const auto& domain : pendingDeleted_) shadowedDomains_.erase(domain);
        // Stored {a, b}, with c added and a deleted in this run, ends as {b, c}. If nothing is
        // stored any more, the load succeeds without touching the set, and applying the changes
        // again alters nothing.
        shadowedDomains_.insert(pendingAdded_.begin(), pendingAdded_.end());
    }
    const std::vector<std::string> list(shadowedDomains_.begin(), shadowedDomains_.end());
    repositoryLog().debug("Saving {} shadowed domains", list.size());
    std::string error;
    if (!encryptedDefaults_->setStringArray(shadowedDomainsKey, list, &error)) {
        repositoryLog().error("Unable to save shadowed domains: {}", error);
        return false;
    }
    // Reached only after a successful write; after a failed one the changes stay pending, so a
    // later merge still applies them.
    pendingAdded_.clear();
    pendingDeleted_.clear();
    return true;
}

bool DomainRepository::forgetUnreadableShadowedDomains() {
    if (!loadFailed_) return false;
    repositoryLog().info("Forgetting the stored shadowed domains, which cannot be read");
    if (!encryptedDefaults_->forget(shadowedDomainsKey)) {
        repositoryLog().error("Unable to remove the stored shadowed domains");
        return false;
    }
    // Cleared before the save, so that it writes this run's set straight away instead of reading
    // and merging first. That set already contains the pending changes, so they can go too.
    loadFailed_ = false;
    pendingAdded_.clear();
    pendingDeleted_.clear();
    return saveShadowedDomains();
}

bool DomainRepository::loadShadowedDomains() {
    repositoryLog().debug("Loading shadowed domains");
    auto outcome = encryptedDefaults_->stringArray(shadowedDomainsKey);
    switch (outcome.status) {
        // Nothing stored counts as a success: the set in memory stays as it is and may be written.
        case EncryptedDefaults::ReadStatus::absent:
            loadFailed_ = false;
            return true;
        case EncryptedDefaults::ReadStatus::unreadable:
            loadFailed_ = true;
            repositoryLog().error("Unable to load shadowed domains: {}", outcome.error);
            return false;
        case EncryptedDefaults::ReadStatus::found:
            break;
    }
    loadFailed_ = false;
    repositoryLog().debug("Loaded {} shadowed domains", outcome.values.size());
    shadowedDomains_ = std::set<std::string>(outcome.values.begin(), outcome.values.end());
    return true;
}

std::string DomainRepository::description() const {
    // A capacity of 0 would divide by zero; 250 hosts of 1000 give 25.
    const double usage = domainCache_.capacity() < 1 ? 0.0
                                                      : static_cast<double>(domainCache_.count()) /
                                                            static_cast<double>(domainCache_.capacity()) * 100.0;
    std::string text = fmt::format("{} base domain(s). Cache usage {}%\n", coalescedDomains_.size(), usage);
    for (const auto& [base, entry] : coalescedDomains_) text += base + "\n" + entry.description() + "\n";
    return text;
}

}  // namespace kestovar
