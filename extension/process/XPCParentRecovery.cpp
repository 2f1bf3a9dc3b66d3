/*
 * Finds the likely parent application of a service in two stages, each with its own count of
 * misses. First the service itself must appear among the running applications; then its name is
 * compared with the names and executable paths of the others. A miss asks for a reload and answers
 * retryLater until the count runs out, after which the table's default application is tried. Final
 * answers drop the counts, so a later call for the same service starts afresh.
 */
#include "extension/process/XPCParentRecovery.h"
#include "platform/log/OutsideText.h"

#include <algorithm>
#include <sstream>

namespace kestovar {
namespace {

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as
// they are.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

namespace {

XPCParentAnswer defaultParentAnswer(const XPCEntry& entry, const RunningApplicationsObserver::List& list, pid_t pid) {
    if (!entry.defaultBundle()) return XPCParentAnswer::none();
    auto parent = defaultParent(list, *entry.defaultBundle(), pid);
    return parent ? XPCParentAnswer::parent(parent->pid) : XPCParentAnswer::none();
}

}  // namespace

bool isCandidateParentApp(const RunningApplication& application, pid_t pid, const std::string& identifier) {
    return application.pid != pid && applicationIdentifier(application) != identifier;
}

// With the pid-sorted list from candidates() this picks the lowest match: for a service with pid
// 500 and matching applications at 300, 420 and 610, the answer is 300. If only 610 matched, there
// would be none.
std::optional<RunningApplication> defaultParent(const RunningApplicationsObserver::List& list,
                                                const std::string& identifier, pid_t below) {
    for (const auto& application : list) {
        if (applicationIdentifier(application) == identifier && application.pid < below) return application;
    }
    return std::nullopt;
}

XPCParentRecovery::XPCParentRecovery(std::map<std::string, XPCEntry> table,
                                     std::shared_ptr<RunningApplicationsObserver> observer)
    : table_(std::move(table)), observer_(std::move(observer)) {}

XPCParentRecovery::Attempts& XPCParentRecovery::attemptsOf(const ProcessKey& service) {
    auto [it, fresh] = attempts_.try_emplace(service);
    if (fresh) {
        // The order is given once and not renewed by later attempts, so the entry dropped below is
        // the one that was added first. The new entry has the highest number and is never the one
        // erased.
        it->second.order = ++counter_;
        if (attempts_.size() > maximumPending) {
            auto oldest = std::min_element(attempts_.begin(), attempts_.end(),
                                           [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
            attempts_.erase(oldest);
        }
    }
    return attempts_[service];
}

void XPCParentRecovery::forget(const ProcessKey& service) { attempts_.erase(service); }

RunningApplicationsObserver::List XPCParentRecovery::candidates(pid_t service, const std::string& identifier) const {
    return observer_->applications(
        [&](const RunningApplication& a) { return isCandidateParentApp(a, service, identifier); },
        [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
}

XPCParentAnswer XPCParentRecovery::xpcParentPid(const ProcessKey& service,
                                                const std::optional<std::string>& signingIdentifier) {
    const pid_t pid = service.pid;
    auto application = observer_->findApplication(pid);
    if (!application) {
        Attempts& attempts = attemptsOf(service);
        // Misses 1 to 8 ask for a retry; the ninth falls through to the default application, which
        // then depends on the signing identifier because no application record supplies one.
        if (++attempts.lookups < maximumAttempts) {
            observer_->requestReload();
            return XPCParentAnswer::retryLater();
        }
        forget(service);
        observerLog_.info("Failed to get requested pid {} after all retries", pid);
        if (!signingIdentifier) return XPCParentAnswer::none();
        auto entry = table_.find(*signingIdentifier);
        if (entry == table_.end()) return XPCParentAnswer::none();
        log_.info("Failed to recover XPC parent for {} {}, trying with default parent app (backup)", pid,
                  outside(*signingIdentifier));
        return defaultParentAnswer(entry->second, candidates(pid, *signingIdentifier), pid);
    }

    const std::string identifier = applicationIdentifier(*application);
    auto entry = table_.find(identifier);
    if (entry == table_.end() || application->localizedName.empty() || !entry->second.heuristicsEnabled()) {
        forget(service);
        return XPCParentAnswer::none();
    }
    const std::string name = lower(application->localizedName);
    auto list = candidates(pid, identifier);
    for (const auto& candidate : list) {
        // The candidate's name must occur inside the service's: "notes helper" contains "notes".
        // Empty names are skipped because an empty string is found in every name.
        if (!candidate.localizedName.empty() && name.find(lower(candidate.localizedName)) != std::string::npos) {
            forget(service);
            return XPCParentAnswer::parent(candidate.pid);
        }
    }
    std::istringstream words(name);
    std::string first;
    if (words >> first) {
        for (const auto& candidate : list) {
            // Compares the end of the path with the first word of the service's name: for "notes
            // helper", a path ending in "/Notes" matches, and so does one ending in "/MyNotes".
            // The lowest pid wins.
            if (!candidate.executablePath.empty() && lower(candidate.executablePath.string()).ends_with(first)) {
                forget(service);
                return XPCParentAnswer::parent(candidate.pid);
            }
        }
    }
    Attempts& attempts = attemptsOf(service);
    // The increment inside this log call is the one the check below relies on. Earlier lookup
    // misses are counted apart and do not shorten these retries.
    log_.info("Failed to get parent XPC app, retry {}", ++attempts.heuristics);
    if (attempts.heuristics < maximumAttempts) {
        observer_->requestReload();
        return XPCParentAnswer::retryLater();
    }
    forget(service);
    log_.info("Failed to recover XPC parent for {} {}, trying with default parent app", pid,
              outside(signingIdentifier.value_or("NO_BUNDLE_ID")));
    return defaultParentAnswer(entry->second, list, pid);
}

}  // namespace kestovar
