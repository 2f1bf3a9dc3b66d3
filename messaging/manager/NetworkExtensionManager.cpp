/*
 * Runs two state machines that share one mutex. For the extension, submit() stores the callback,
 * marks the request as sent and hands it over; the delegate methods then move the status on and
 * call that callback. For the filter, setFilter() loads the saved configuration, changes and saves
 * it only if it differs, and then publishes the enabled flag. Load and save results hop to the
 * main queue before they reach completions or subscribers. Callbacks and subscribers run with the
 * mutex released, so they may call back into the manager.
 */
#include "messaging/manager/NetworkExtensionManager.h"

#include <charconv>

#include "messaging/status/XPCConnection.h"
#include "platform/log/OutsideText.h"

namespace kestovar {
namespace {

using Status = NetworkExtensionManager::ActivationStatus;

const char* onOff(bool enabled) { return enabled ? "enabled" : "disabled"; }

// Gives only running or stopped; indeterminate is the value held until the first publication.
ExtensionPointStatus statusOf(bool enabled) {
    return enabled ? ExtensionPointStatus::running : ExtensionPointStatus::stopped;
}

// A build number: an optional sign, then decimal digits, within 64 bits.
std::optional<std::int64_t> parseBuildNumber(const std::string& text) {
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no plus, so a leading plus is removed by hand:
    // "+42" gives 42.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Refuses empty text, a lone "+" and "+-5", which would otherwise parse as -5 once the plus is
    // gone. The empty test comes first because front() needs a character.
    if (digits.empty() || (text.front() == '+' && digits.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "12.3" stops at the dot and gives nothing, as does a number
    // that overflows 64 bits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string errorObjectText(const FilterConfigurationError& error) {
    return fmt::format("Error Domain={} Code={} \"{}\"", error.domain(), error.codeValue(), error.message);
}

}  // namespace

const std::shared_ptr<NetworkExtensionManager>& NetworkExtensionManager::shared() {
    static const std::shared_ptr<NetworkExtensionManager> manager = make(Environment{
        [] { return XPCConnection::extensionBundle().bundleIdentifier(); },
        [](std::shared_ptr<SystemExtensionRequest> request) {
            SystemExtensionManager::shared().submitRequest(std::move(request));
        },
        [] { return FilterConfigurationManager::shared(); },
        DispatchQueue::main(),
        [](const std::string& identifier) { return SystemExtensionManager::shared().lastStartFailure(identifier); },
    });
    return manager;
}

std::shared_ptr<NetworkExtensionManager> NetworkExtensionManager::make(Environment environment) {
    // A null queue is replaced here because later code dereferences mainQueue without a check.
    if (!environment.mainQueue) environment.mainQueue = DispatchQueue::main();
    // The constructor is private, so std::make_shared can't be used. Ownership by a shared_ptr is
    // still required, since the methods call shared_from_this().
    return std::shared_ptr<NetworkExtensionManager>(new NetworkExtensionManager(std::move(environment)));
}

NetworkExtensionManager::FilterSwitch NetworkExtensionManager::sharedFilterSwitch() {
    // The shared manager is looked up when the switch is used, so creating the switch does not
    // create the manager.
    return [](std::function<void(std::optional<std::string>)> done) { shared()->filterSwitch()(std::move(done)); };
}

NetworkExtensionManager::FilterSwitch NetworkExtensionManager::filterSwitch() {
    auto self = shared_from_this();
    // The switch holds a strong reference and keeps the manager alive for as long as the switch
    // exists.
    return [self](std::function<void(std::optional<std::string>)> done) {
        self->setFilter(true, [done = std::move(done)](const std::optional<FilterConfigurationError>& error) {
            if (!done) return;
            // Only the display text leaves this layer: code 3 arrives as "Configuration stale".
            if (error) done(std::string(filterManagerErrorDescription(error->codeValue())));
            else done(std::nullopt);
        });
    };
}

Status NetworkExtensionManager::activationStatus() const {
    std::lock_guard lock(mutex_);
    return activationStatus_;
}

ExtensionPointStatus NetworkExtensionManager::filterStatus() const {
    std::lock_guard lock(mutex_);
    return filterStatus_;
}

// MARK: - Extension requests

std::optional<std::string> NetworkExtensionManager::lastStartFailure() const {
    auto identifier = environment_.extensionIdentifier ? environment_.extensionIdentifier() : std::nullopt;
    if (!identifier || !environment_.startFailure) return std::nullopt;
    return environment_.startFailure(*identifier);
}

void NetworkExtensionManager::activateExtension(ActivationCompletion completion, bool forceReplacement) {
    submit(SystemExtensionRequest::Kind::activation, std::move(completion), forceReplacement);
}

void NetworkExtensionManager::deactivateExtension(ActivationCompletion completion) {
    submit(SystemExtensionRequest::Kind::deactivation, std::move(completion), false);
}

// Prepares all state before handing the request over, because the delegate methods judge each
// result by the status and callback set here.
void NetworkExtensionManager::submit(SystemExtensionRequest::Kind kind, ActivationCompletion completion,
                                     bool forceReplacement) {
    auto identifier = environment_.extensionIdentifier ? environment_.extensionIdentifier() : std::nullopt;
    if (!identifier) return;
    const bool activation = kind == SystemExtensionRequest::Kind::activation;
    {
        std::lock_guard lock(mutex_);
        activationResult_ = std::move(completion);  // an earlier request's caller hears nothing more
    }
    if (activation) log_.info("Activation request for {}", *identifier);
    else log_.info("Deactivation request for {}", *identifier);

    auto request = activation ? SystemExtensionRequest::activationRequest(*identifier, environment_.mainQueue)
                              : SystemExtensionRequest::deactivationRequest(*identifier, environment_.mainQueue);
    // Set before submission, so that no answer can arrive without a delegate to take it.
    request->setDelegate(shared_from_this());
    {
        // Kept together under one lock, so that replacementForced() never pairs this request with
        // the flag of an earlier one.
        std::lock_guard lock(mutex_);
        currentRequest_ = request;
        forceReplacement_ = forceReplacement;
    }
    const auto status = activation ? Status::activationRequestSent : Status::deactivationRequestSent;
    // The first status is delivered synchronously on the caller's thread, before submission, so
    // the caller hears "sent" ahead of any result.
    if (auto callback = changeActivationStatus(status)) callback(status, std::nullopt);
    environment_.submitRequest(std::move(request));
}

// Returns a copy of the callback instead of calling it, so that the caller invokes it after the
// lock is released. The mutex is not recursive: callers must not hold it here.
NetworkExtensionManager::ActivationCompletion NetworkExtensionManager::changeActivationStatus(Status status) {
    std::lock_guard lock(mutex_);
    activationStatus_ = status;
    log_.info("Extension activation status = {}", activationStatusText(status));
    return activationResult_;
}

bool NetworkExtensionManager::replacementForced(const SystemExtensionRequest& request) const {
    std::lock_guard lock(mutex_);
    // The user's consent covers the latest request only. If that request is gone, lock() gives
    // null, which matches no address, and the answer is false.
    return forceReplacement_ && currentRequest_.lock().get() == &request;
}

SystemExtensionReplacementAction NetworkExtensionManager::actionForReplacingExtension(
    SystemExtensionRequest& request, const SystemExtensionProperties& existing,
    const SystemExtensionProperties& replacement) {
    log_.info("Extension replacement check for {}, existing {} ({}) New {} ({})",
              outside(existing.bundleIdentifier), outside(existing.bundleShortVersion),
              outside(existing.bundleVersion), outside(replacement.bundleShortVersion),
              outside(replacement.bundleVersion));
    auto existingBuild = parseBuildNumber(existing.bundleVersion);
    auto newBuild = parseBuildNumber(replacement.bundleVersion);
    // Without two comparable numbers there is no telling which is older, so replacement is the
    // default: "1.2" against "7" replaces.
    if (!existingBuild || !newBuild) {
        log_.info("Unable to convert build numbers {} / {}, default to replace.",
                  outside(existing.bundleVersion), outside(replacement.bundleVersion));
        return SystemExtensionReplacementAction::replace;
    }
    // An older application must not take a newer extension back, unless the user asked for it.
    if (*newBuild < *existingBuild && !replacementForced(request)) {
        log_.info("Keeping extension {} version {}/{}: version {}/{} is older", request.identifier(),
                  outside(existing.bundleShortVersion), outside(existing.bundleVersion),
                  outside(replacement.bundleShortVersion), outside(replacement.bundleVersion));
        return SystemExtensionReplacementAction::cancel;
    }
    log_.info("Replacing extension {} version {}/{} by version {}/{}", request.identifier(),
              outside(existing.bundleShortVersion), outside(existing.bundleVersion),
              outside(replacement.bundleShortVersion), outside(replacement.bundleVersion));
    return SystemExtensionReplacementAction::replace;
}

void NetworkExtensionManager::requestNeedsUserApproval(SystemExtensionRequest&) {
    {
        std::lock_guard lock(mutex_);
        // Approval is expected only straight after an activation request. A repeated notice while
        // already awaiting approval, or one during a deactivation, is logged and changes nothing.
        if (activationStatus_ != Status::activationRequestSent) {
            log_.error("Received activation result (user approval required) while in illegal state {}",
                       activationStatusText(activationStatus_));
            return;
        }
    }
    log_.info("Request needs user approval");
    // Runs after the lock above has ended, since changeActivationStatus() takes the same mutex.
    if (auto callback = changeActivationStatus(Status::awaitingUserApproval)) callback(Status::awaitingUserApproval, std::nullopt);
}

// Derives the next status from the one being waited on, not from the request. A completed result
// while awaiting approval gives activated; any other result after a deactivation request gives
// deactivationNeedsReboot.
void NetworkExtensionManager::requestDidFinish(SystemExtensionRequest&, SystemExtensionRequestResult result) {
    const bool completed = result == SystemExtensionRequestResult::completed;
    Status next;
    {
        std::lock_guard lock(mutex_);
        const auto current = activationStatus_;
        if (current == Status::awaitingUserApproval || current == Status::activationRequestSent) {
            next = completed ? Status::activated : Status::activationNeedsReboot;
        } else if (current == Status::deactivationRequestSent) {
            next = completed ? Status::deactivated : Status::deactivationNeedsReboot;
        } else {
            // Any other status means no result is awaited, so a second finish after activated is
            // dropped and the callback stays silent.
            log_.info("Received activation result while in illegal state {}", activationStatusText(current));
            return;
        }
    }
    if (!completed) log_.info("Unexpected result {} for system extension request", static_cast<int>(result));
    if (auto callback = changeActivationStatus(next)) callback(next, std::nullopt);
}

// Unlike requestDidFinish(), this accepts a failure in any state and always ends in an error
// status. The awaited status decides between activation and deactivation, and the request's own
// kind is used only when nothing was awaited.
void NetworkExtensionManager::requestDidFail(SystemExtensionRequest& request, const SystemExtensionError& error) {
    ActivationCompletion callback;
    Status status;
    {
        std::lock_guard lock(mutex_);
        const auto current = activationStatus_;
        bool activation = current == Status::awaitingUserApproval || current == Status::activationRequestSent;
        if (!activation && current != Status::deactivationRequestSent) {
            // No result was awaited (an earlier outcome, or none yet): a failure is still
            // a failure, never reported with a status that says otherwise.
            activation = request.kind() == SystemExtensionRequest::Kind::activation;
        }
        activationStatus_ = activation ? Status::activationError : Status::deactivationError;
        log_.info("Extension activation status = {}", activationStatusText(activationStatus_));
        if (activation) log_.error("Activation request failed with error {}", error.localizedDescription());
        else log_.error("Deactivation request failed with error {}", error.localizedDescription());
        // Status and callback are copied in the same locked section, so they belong together even
        // if another request is submitted before the call below.
        status = activationStatus_;
        callback = activationResult_;
    }
    // The one path that passes an error to the callback; the other status changes pass none.
    if (callback) callback(status, error);
}

// MARK: - Filter configuration

void NetworkExtensionManager::setFilter(bool enabled, FilterCompletion completion) {
    auto filter = filterManager();
    log_.info("Setting filter to {}, current is {}", onOff(enabled), onOff(filter->isEnabled()));
    // Registers for changes before loading, so that the save made further down is already being
    // observed.
    observeFilterConfiguration();
    // The working copy may be stale (never loaded, or changed by another
    // writer): compare with the saved configuration, never with the copy.
    auto self = shared_from_this();
    // The lambda is mutable so that the completion can be moved onward; this relies on the load
    // reporting its result once. The captured filter pointer keeps the configuration object alive
    // until the work is done.
    filter->loadFromPreferences([self, filter, enabled, completion = std::move(completion)](
                                    const std::optional<FilterConfigurationError>& error) mutable {
        self->environment_.mainQueue->async([self, filter, enabled, error, completion = std::move(completion)] {
            // With the saved state unknown, nothing is changed or saved. The caller gets the error
            // and the flag is still published, from the working copy.
            if (error) {
                self->reportFilterManagerError("Load filter configuration", error);
                if (completion) completion(error);
                self->publishEnabledFlag();
                return;
            }
            // Already as wanted, so no save is made, and asking twice for the same state succeeds
            // both times.
            if (filter->isEnabled() == enabled) {
                if (completion) completion(std::nullopt);
                self->publishEnabledFlag();
                return;
            }
            if (enabled) self->enableFilterConfiguration(*filter, std::move(completion));
            else self->disableFilterConfiguration(*filter, std::move(completion));
        });
    });
}

// Fills in the whole configuration, not just the flag, because there may be no earlier saved one
// to build on. The changes touch only the working copy until the save succeeds.
void NetworkExtensionManager::enableFilterConfiguration(FilterConfigurationManager& filter, FilterCompletion completion) {
    FilterProviderConfiguration provider;
    provider.filterPackets = false;
    provider.filterSockets = true;
    provider.filterDataProviderBundleIdentifier = std::string(kFilterDataProviderBundleIdentifier);
    filter.setProviderConfiguration(provider);
    filter.setLocalizedDescription(std::string(kFilterDescription));
    filter.setGrade(FilterGrade::firewall);
    filter.setEnabled(true);
    saveFilterConfiguration(filter, std::move(completion));
}

void NetworkExtensionManager::disableFilterConfiguration(FilterConfigurationManager& filter, FilterCompletion completion) {
    // Only the flag changes; provider, description and grade stay for the next time the filter is
    // enabled.
    filter.setEnabled(false);
    saveFilterConfiguration(filter, std::move(completion));
}

void NetworkExtensionManager::saveFilterConfiguration(FilterConfigurationManager& filter, FilterCompletion completion) {
    auto self = shared_from_this();
    filter.saveToPreferences([self, completion = std::move(completion)](const std::optional<FilterConfigurationError>& error) {
        self->environment_.mainQueue->async([self, error, completion] { self->onPreferencesSaved(error, completion); });
    });
}

// Last step of setFilter(), on the main queue. On failure the caller is told first, and the status
// is published only after the reload has finished.
void NetworkExtensionManager::onPreferencesSaved(const std::optional<FilterConfigurationError>& error,
                                                 FilterCompletion completion) {
    if (!error) {
        if (completion) completion(std::nullopt);
        publishEnabledFlag();
        return;
    }
    reportFilterManagerError("Save filter configuration", error);
    if (completion) completion(error);
    // The working copy still holds the refused change: read the saved
    // configuration back, so that the published status is the real one.
    auto self = shared_from_this();
    filterManager()->loadFromPreferences([self](const std::optional<FilterConfigurationError>& loadError) {
        self->environment_.mainQueue->async([self, loadError] {
            // Logs nothing when the reload succeeded. The flag is published either way, so
            // subscribers hear a status even after two failures.
            self->reportFilterManagerError("Load filter configuration", loadError);
            self->publishEnabledFlag();
        });
    });
}

void NetworkExtensionManager::refreshFilterStatus() {
    auto self = shared_from_this();
    filterManager()->loadFromPreferences([self](const std::optional<FilterConfigurationError>& error) {
        // On first use this registers the observer, which starts one more refresh; that one finds
        // the observer in place and stops, so the mutual calls end.
        self->observeFilterConfiguration();
        self->reportFilterManagerError("Load from preferences", error);
        // Subscribers hear every status on the main queue, whichever queue the load completes on.
        self->environment_.mainQueue->async([self] { self->publishEnabledFlag(); });
    });
}

void NetworkExtensionManager::loadFilterStatus(bool publish, FilterStatusCompletion completion) {
    auto self = shared_from_this();
    auto filter = filterManager();
    // Holds on to the same filter object that was loaded, so the status given to the completion
    // comes from it and not from a later lookup.
    filter->loadFromPreferences([self, filter, publish, completion = std::move(completion)](
                                    const std::optional<FilterConfigurationError>& error) {
        self->observeFilterConfiguration();
        self->reportFilterManagerError("Load from preferences", error);
        self->environment_.mainQueue->async([self, filter, publish, error, completion] {
            if (publish) self->publishEnabledFlag();
            if (!completion) return;
            // The completion gets either the error or a status, never both, and hears it after
            // subscribers when publishing was asked for.
            if (error) completion(FilterStatusResult(*error));
            else completion(FilterStatusResult(statusOf(filter->isEnabled())));
        });
    });
}

void NetworkExtensionManager::observeFilterConfiguration() {
    {
        std::lock_guard lock(mutex_);
        // One registration per manager: later calls, including those from load callbacks, return
        // here without another refresh.
        if (filterObserver_) return;
        // The manager owns the observation, so a strong pointer in the handler could keep the
        // manager alive through itself.
        std::weak_ptr<NetworkExtensionManager> weak = weak_from_this();
        filterObserver_ = filterManager()->observeChanges(environment_.mainQueue, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->log_.info("Filter configuration did change notification");
            self->publishEnabledFlag();
        });
    }
    // Outside the locked block, because the load's callback comes back into this method and takes
    // the mutex again.
    refreshFilterStatus();
}

// The only place that writes filterStatus_. It reads the flag from the working copy, so callers
// load or save first to make that copy match the saved configuration.
void NetworkExtensionManager::publishEnabledFlag() {
    const auto status = statusOf(filterManager()->isEnabled());
    {
        std::lock_guard lock(mutex_);
        filterStatus_ = status;
    }
    // Called with the mutex released, as publishFilterStatus() locks it again to read the status.
    publishFilterStatus();
}

// Sends the stored status without reading the configuration, and does so even if it equals the
// last one, so subscribers may hear the same value twice.
void NetworkExtensionManager::publishFilterStatus() {
    const auto status = filterStatus();
    log_.info("Filter status = {}", extensionPointStatusText(status));
    filterStatusChange.send(status);
    filterStatusCurrent.send(status);
}

void NetworkExtensionManager::reportFilterManagerError(std::string_view context,
                                                       const std::optional<FilterConfigurationError>& error) const {
    // Accepts an absent error, so load callbacks can pass their result on unchecked.
    if (!error) return;
    // Codes are numbered per domain, so an error from another domain is logged raw instead of
    // being matched to an unrelated text in the filter table.
    if (error->domain() != kFilterConfigurationErrorDomain) {
        log_.error("{} Filter Manager error: {}", context, errorObjectText(*error));
        return;
    }
    log_.error("{} Filter Manager error: {} ({}). NSError={}", context, filterManagerErrorDescription(error->codeValue()),
               error->codeValue(), errorObjectText(*error));
}

}  // namespace kestovar
