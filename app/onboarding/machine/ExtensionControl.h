#pragma once
// What the onboarding asks of the system extension and the content filter: the
// extension manager's activation and filter configuration, and the filter
// client's availability check. The application uses the shared manager and
// client (over()); tests put a scripted one in its place.
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "app/onboarding/machine/OnboardingError.h"
#include "messaging/client/ContentFilterClient.h"
#include "messaging/manager/NetworkExtensionManager.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::onboarding {

class ExtensionControl {
public:
    using ActivationStatus = NetworkExtensionManager::ActivationStatus;
    using Availability = ContentFilterClient::Availability;
    // Called once at once, then once per later status of the request.
    using ActivationCompletion = std::function<void(ActivationStatus, const std::optional<OnboardingError>&)>;
    using FilterCompletion = std::function<void(const std::optional<OnboardingError>&)>;
    using FilterStatusResult = std::variant<ExtensionPointStatus, OnboardingError>;
    using FilterStatusCompletion = std::function<void(const FilterStatusResult&)>;
    using AvailabilityCompletion = std::function<void(Availability)>;

    virtual ~ExtensionControl() = default;

    virtual void loadFilterStatus(bool publish, FilterStatusCompletion completion) = 0;
    virtual void setFilter(bool enabled, FilterCompletion completion) = 0;
    // Reloads the configuration and publishes its status on filterStatusChanges().
    virtual void refreshFilterStatus() = 0;
    virtual AnyPublisher<ExtensionPointStatus> filterStatusChanges() = 0;

    virtual void activateExtension(ActivationCompletion completion) = 0;
    virtual void deactivateExtension(ActivationCompletion completion) = 0;

    // May complete on the connection's queue.
    virtual void checkAvailability(bool forceUpgrade, AvailabilityCompletion completion) = 0;
    virtual void invalidateServiceConnection() = 0;
    // Why the filter program ended at its last start without serving, in its own words; nothing when
    // it left no reason.
    virtual std::optional<std::string> whyFilterCannotServe() { return std::nullopt; }

    // The given manager and client.
    static std::shared_ptr<ExtensionControl> over(std::shared_ptr<NetworkExtensionManager> manager,
                                                  std::shared_ptr<ContentFilterClient> client);
    // The shared manager and client.
    static std::shared_ptr<ExtensionControl> shared();
};

// The error of the content-filter client, in the form the onboarding publishes.
OnboardingError clientError(ContentFilterClient::ClientError error);
// What the user does about the reason a filter program gave for ending without serving.
std::string filterFailureAdvice(const std::string& reason);
// "Cannot connect" with the filter program's own reason and what the user does about it.
OnboardingError cannotServeError(const std::string& reason);

}  // namespace kestovar::onboarding
