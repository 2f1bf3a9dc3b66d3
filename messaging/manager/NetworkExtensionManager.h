#pragma once
// The application's one owner of the system extension's activation and of the
// saved content-filter configuration. Each activation or deactivation request
// becomes a sequence of ActivationStatus values handed to one callback; the
// configuration's enabled flag becomes an ExtensionPointStatus published as a
// change stream and as a current value.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "messaging/manager/ExtensionPointStatus.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"
#include "platform/netext/FilterConfiguration.h"
#include "platform/reactive/Reactive.h"
#include "platform/sysext/SystemExtension.h"

namespace kestovar {

class NetworkExtensionManager : public SystemExtensionRequestDelegate,
                                public std::enable_shared_from_this<NetworkExtensionManager> {
public:
    enum class ActivationStatus : std::int64_t {
        undefined = 0,
        inactive = 1,
        activationRequestSent = 2,
        awaitingUserApproval = 3,
        activationFailure = 4,
        activationError = 5,
        activationNeedsReboot = 6,
        activated = 7,
        deactivationRequestSent = 8,
        deactivationFailure = 9,
        deactivationError = 10,
        deactivationNeedsReboot = 11,
        deactivated = 12,
    };
    using ExtensionPointStatus = kestovar::ExtensionPointStatus;

    using ActivationCompletion = std::function<void(ActivationStatus, const std::optional<SystemExtensionError>&)>;
    // Nothing on success, else the configuration layer's error.
    using FilterCompletion = std::function<void(const std::optional<FilterConfigurationError>&)>;
    using FilterStatusResult = std::variant<ExtensionPointStatus, FilterConfigurationError>;
    using FilterStatusCompletion = std::function<void(const FilterStatusResult&)>;
    // What the connection monitor takes to restart the filter: completes with
    // nothing, or the failure's text.
    using FilterSwitch = std::function<void(std::function<void(std::optional<std::string>)>)>;

    // What the manager works with; the shared manager uses the running
    // application's extension bundle, the session's extension manager and
    // filter configuration, and the main queue.
    struct Environment {
        // The identifier of the extension bundle carried by the application.
        std::function<std::optional<std::string>()> extensionIdentifier;
        std::function<void(std::shared_ptr<SystemExtensionRequest>)> submitRequest;
        // Asked anew by every operation.
        std::function<std::shared_ptr<FilterConfigurationManager>()> filterManager;
        std::shared_ptr<DispatchQueue> mainQueue;
        // Why the extension's program ended at its last start without serving (see lastStartFailure()).
        std::function<std::optional<std::string>(const std::string& identifier)> startFailure;
    };

    static constexpr std::string_view kFilterDataProviderBundleIdentifier = "local.kestovar.Kestovar.FilterExtension";
    static constexpr std::string_view kFilterDescription = "Kestovar filter";

    static const std::shared_ptr<NetworkExtensionManager>& shared();
    static std::shared_ptr<NetworkExtensionManager> make(Environment environment);
    // The switch that restarts the filter through the shared manager, made on first use.
    static FilterSwitch sharedFilterSwitch();

    // The callback hears every status of the request, the first one before this returns.
    // An installed extension of a newer build is replaced only when `forceReplacement`
    // (the user asked for it); otherwise the request fails as declined.
    void activateExtension(ActivationCompletion completion, bool forceReplacement = false);
    void deactivateExtension(ActivationCompletion completion);

    // Loads the saved configuration, then enables or disables it when it
    // differs. The completion runs on the main queue before the status is published.
    void setFilter(bool enabled, FilterCompletion completion);
    void loadFilterStatus(bool publish, FilterStatusCompletion completion);
    void refreshFilterStatus();
    void observeFilterConfiguration();
    void publishFilterStatus();

    // Enables the filter for the connection monitor (see FilterSwitch).
    FilterSwitch filterSwitch();

    // Why the extension's program ended at its last start without serving, in its own words; nothing
    // when it left no reason (it serves, or was never started).
    std::optional<std::string> lastStartFailure() const;

    ActivationStatus activationStatus() const;
    ExtensionPointStatus filterStatus() const;

    PassthroughSubject<ExtensionPointStatus> filterStatusChange;
    CurrentValueSubject<ExtensionPointStatus> filterStatusCurrent{ExtensionPointStatus::indeterminate};

    // Request delegate; called on the main queue.
    SystemExtensionReplacementAction actionForReplacingExtension(SystemExtensionRequest& request,
                                                                 const SystemExtensionProperties& existing,
                                                                 const SystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(SystemExtensionRequest& request) override;
    void requestDidFinish(SystemExtensionRequest& request, SystemExtensionRequestResult result) override;
    void requestDidFail(SystemExtensionRequest& request, const SystemExtensionError& error) override;

private:
    explicit NetworkExtensionManager(Environment environment) : environment_(std::move(environment)) {}

    void submit(SystemExtensionRequest::Kind kind, ActivationCompletion completion, bool forceReplacement);
    bool replacementForced(const SystemExtensionRequest& request) const;
    // Sets the status and logs it; returns the callback to call.
    ActivationCompletion changeActivationStatus(ActivationStatus status);
    void enableFilterConfiguration(FilterConfigurationManager& filterManager, FilterCompletion completion);
    void disableFilterConfiguration(FilterConfigurationManager& filterManager, FilterCompletion completion);
    void saveFilterConfiguration(FilterConfigurationManager& filterManager, FilterCompletion completion);
    void onPreferencesSaved(const std::optional<FilterConfigurationError>& error, FilterCompletion completion);
    void publishEnabledFlag();
    void reportFilterManagerError(std::string_view context, const std::optional<FilterConfigurationError>& error) const;
    std::shared_ptr<FilterConfigurationManager> filterManager() const { return environment_.filterManager(); }

    const Environment environment_;
    const Logger log_{"NetworkExtensionManager"};
    mutable std::mutex mutex_;  // callers may use the onboarding queue while the delegate runs on the main queue
    ActivationStatus activationStatus_ = ActivationStatus::undefined;
    ExtensionPointStatus filterStatus_ = ExtensionPointStatus::indeterminate;
    std::optional<FilterConfigurationObservation> filterObserver_;
    ActivationCompletion activationResult_;
    std::weak_ptr<SystemExtensionRequest> currentRequest_;  // the latest submitted
    bool forceReplacement_ = false;                         // asked with the latest request
};

// The case name; parsing accepts exactly the thirteen names.
std::string_view activationStatusText(NetworkExtensionManager::ActivationStatus status);
std::optional<NetworkExtensionManager::ActivationStatus> activationStatusFromText(std::string_view text);

// Display texts of the filter configuration's errors ("Configuration stale", ...; "Unknown error" otherwise).
std::string_view filterManagerErrorDescription(int code);
// Display texts of the system extension errors: the plain one, and the localized one.
std::string systemExtensionErrorDescription(int code);
std::string systemExtensionErrorLocalizedDescription(int code);

}  // namespace kestovar
