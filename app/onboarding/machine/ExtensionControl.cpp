/*
 * Joins the extension manager and the filter client behind the one interface the onboarding calls.
 * Calls pass straight through; what changes on the way back is the error type, since platform
 * errors become OnboardingError before the caller's completion sees them. Filter configuration and
 * activation go to the manager, availability and the service connection to the client. The free
 * functions at the end build the error and advice for a filter program that cannot serve.
 */
#include "app/onboarding/machine/ExtensionControl.h"

#include "platform/bundle/Localized.h"

namespace kestovar::onboarding {

namespace {

// The fourth field is left out, so servesAnotherUser keeps its default of false for filter
// configuration errors.
OnboardingError fromPlatform(const FilterConfigurationError& error) {
    return {std::string(error.domain()), error.codeValue(), error.localizedDescription()};
}

// The one conversion that carries servesAnotherUser over; losing it would let the onboarding offer
// to remove a filter that serves someone else.
OnboardingError fromPlatform(const SystemExtensionError& error) {
    return {std::string(error.domain()), error.codeValue(), error.localizedDescription(), error.servesAnotherUser};
}

class ManagerExtensionControl final : public ExtensionControl {
public:
    ManagerExtensionControl(std::shared_ptr<NetworkExtensionManager> manager, std::shared_ptr<ContentFilterClient> client)
        : manager_(std::move(manager)), client_(std::move(client)) {}

    void loadFilterStatus(bool publish, FilterStatusCompletion completion) override {
        manager_->loadFilterStatus(publish, [completion = std::move(completion)](
                                                const NetworkExtensionManager::FilterStatusResult& result) {
            // The result holds either a status or an error; testing for the status first means the
            // std::get below cannot meet the wrong alternative and throw.
            if (const auto* status = std::get_if<ExtensionPointStatus>(&result)) {
                completion(*status);
            } else {
                completion(fromPlatform(std::get<FilterConfigurationError>(result)));
            }
        });
    }

    void setFilter(bool enabled, FilterCompletion completion) override {
        manager_->setFilter(enabled, [completion = std::move(completion)](
                                         const std::optional<FilterConfigurationError>& error) {
            completion(error ? std::optional(fromPlatform(*error)) : std::nullopt);
        });
    }

    void refreshFilterStatus() override { manager_->refreshFilterStatus(); }

    AnyPublisher<ExtensionPointStatus> filterStatusChanges() override { return manager_->filterStatusChange; }

    void activateExtension(ActivationCompletion completion) override {
        manager_->activateExtension(forward(std::move(completion)));
    }

    void deactivateExtension(ActivationCompletion completion) override {
        manager_->deactivateExtension(forward(std::move(completion)));
    }

    void checkAvailability(bool forceUpgrade, AvailabilityCompletion completion) override {
        client_->checkAvailability(forceUpgrade, std::move(completion));
    }

    void invalidateServiceConnection() override { client_->invalidateServiceConnection(); }

    std::optional<std::string> whyFilterCannotServe() override { return manager_->lastStartFailure(); }

private:
    // The manager may call back several times for one request, so the completion stays inside the
    // closure and is not moved out on use. The status is passed on unchanged, with its error
    // converted.
    static NetworkExtensionManager::ActivationCompletion forward(ActivationCompletion completion) {
        return [completion = std::move(completion)](NetworkExtensionManager::ActivationStatus status,
                                                    const std::optional<SystemExtensionError>& error) {
            completion(status, error ? std::optional(fromPlatform(*error)) : std::nullopt);
        };
    }

    std::shared_ptr<NetworkExtensionManager> manager_;
    std::shared_ptr<ContentFilterClient> client_;
};

}  // namespace

std::shared_ptr<ExtensionControl> ExtensionControl::over(std::shared_ptr<NetworkExtensionManager> manager,
                                                         std::shared_ptr<ContentFilterClient> client) {
    return std::make_shared<ManagerExtensionControl>(std::move(manager), std::move(client));
}

std::shared_ptr<ExtensionControl> ExtensionControl::shared() {
    return over(NetworkExtensionManager::shared(), ContentFilterClient::shared());
}

OnboardingError clientError(ContentFilterClient::ClientError error) {
    return {"ContentFilterClient.ClientError", static_cast<int>(error), ContentFilterClient::errorDescription(error)};
}

// Matches fragments of the reason's text, and the first match wins, so these fragments have to
// stay in step with the filter program's wording. A reason that matches neither, an empty one
// included, gets the general advice.
std::string filterFailureAdvice(const std::string& reason) {
    std::string advice;
    if (reason.find("no runtime folder") != std::string::npos)
        advice = localized("This session has no runtime folder (XDG_RUNTIME_DIR) where the filter could listen. Log "
                           "out and log in again from the login screen (a session opened with su or sudo has none), "
                           "then try again.",
                           "Setup error advice: the session has no runtime folder");
    else if (reason.find("another program") != std::string::npos)
        advice = localized("Another program holds the filter's socket in this session. Quit that program, then try "
                           "again.",
                           "Setup error advice: another program holds the filter's socket");
    else
        advice = localized("Try again; if it fails again, the filter program's log tells more.",
                           "Setup error advice: any other reason");
    return advice;
}

// Only the description grows; domain and code stay those of cannotConnect. For the reason "no
// runtime folder" the text is the client's message, then "The filter program ended: no runtime
// folder", then the log-in advice, each starting on a new line.
OnboardingError cannotServeError(const std::string& reason) {
    OnboardingError error = clientError(ContentFilterClient::ClientError::cannotConnect);
    error.description += "\nThe filter program ended: " + reason + "\n" + filterFailureAdvice(reason);
    return error;
}

}  // namespace kestovar::onboarding
