/*
 * Takes one authentication attempt from request to result. unlock() hands the request to the
 * authenticator, and finish() turns the outcome into published state, notice and authenticating
 * values that the privacy pane and its locked view observe.
 */
#include "app/ui/preferences/privacy/LocalAuthenticationModel.h"

#include "platform/bundle/Localized.h"

namespace kestovar::ui {

std::shared_ptr<LocalAuthenticationModel> LocalAuthenticationModel::make(
    std::shared_ptr<PrivacyAuthenticator> authenticator) {
    // The constructor is private, so std::make_shared cannot reach it; the shared_ptr made here is
    // also what lets weak_from_this() work in unlock().
    return std::shared_ptr<LocalAuthenticationModel>(new LocalAuthenticationModel(std::move(authenticator)));
}

LocalAuthenticationModel::LocalAuthenticationModel(std::shared_ptr<PrivacyAuthenticator> authenticator)
    : authenticator_(std::move(authenticator)) {}

void LocalAuthenticationModel::unlock() {
    if (state.get() == State::unlocked || authenticating.get()) return;
    authenticating = true;
    // A notice left by the previous attempt disappears while the new one runs.
    notice = std::nullopt;
    // The prompt can outlast the model: a strong reference would keep the model alive until the
    // answer, while with a weak one a late answer is dropped.
    std::weak_ptr<LocalAuthenticationModel> weak = weak_from_this();
    authenticator_->authenticate(localized("unlock privacy preferences", "Privacy preferences unlock prompt"),
                                 [weak](AuthenticationResult result) {
                                     if (auto self = weak.lock()) self->finish(result);
                                 });
}

void LocalAuthenticationModel::finish(const AuthenticationResult& result) {
    using Outcome = AuthenticationResult::Outcome;
    authenticating = false;
    switch (result.outcome) {
        case Outcome::authorized:
            log_.debug("Authentication successful");
            state = State::unlocked;
            return;
        case Outcome::denied:
            log_.error("Authentication error {}", result.detail);
            state = State::locked;
            return;
        case Outcome::unavailable:
            log_.error("Authentication error {}", result.detail);
            // With the detail "No authentication agent answered" the sentence ends in " (No
            // authentication agent answered)"; an empty detail adds no parentheses.
            notice =
                localized(
                    "Privacy preferences cannot be unlocked: the system could not ask for your password.",
                    "Privacy pane: authentication unavailable") +
                (result.detail.empty() ? std::string() : " (" + result.detail + ")");
            state = State::locked;
            return;
    }
}

}  // namespace kestovar::ui
