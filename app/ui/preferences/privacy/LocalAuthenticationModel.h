#pragma once
// The privacy pane's lock: locked at first, unlocked only by the user's
// successful authentication, never locked again while it lives (the window
// makes a new one each time it opens). When nobody can ask the user, the
// notice says so: the pane would otherwise stay locked without a word.
#include <memory>
#include <optional>
#include <string>

#include "app/ui/preferences/privacy/PrivacyAuthenticator.h"
#include "platform/log/Log.h"
#include "platform/reactive/Published.h"

namespace kestovar::ui {

class LocalAuthenticationModel : public std::enable_shared_from_this<LocalAuthenticationModel> {
  public:
    enum class State { locked, unlocked };

    static std::shared_ptr<LocalAuthenticationModel> make(
        std::shared_ptr<PrivacyAuthenticator> authenticator);

    Published<State> state{State::locked};
    // An authentication is under way: a second one is not started.
    Published<bool> authenticating{false};
    // What the user is told after an attempt that could not ask them.
    Published<std::optional<std::string>> notice{std::nullopt};

    // Starts the authentication and returns at once; the outcome arrives as a change of state.
    void unlock();

  private:
    explicit LocalAuthenticationModel(std::shared_ptr<PrivacyAuthenticator> authenticator);
    void finish(const AuthenticationResult& result);

    Logger log_{"Local Authentication"};
    std::shared_ptr<PrivacyAuthenticator> authenticator_;
};

}  // namespace kestovar::ui
