#pragma once
// Asks the system whether the user at the screen may see the privacy pane's
// content: the system's authentication prompt for our own action.
#include <functional>
#include <string>

namespace kestovar::ui {

struct AuthenticationResult {
    // authorized: the user passed. denied: the user declined or failed.
    // unavailable: nobody could ask the user (no agent, no authority, no bus).
    enum class Outcome { authorized, denied, unavailable };
    Outcome outcome = Outcome::denied;
    std::string detail;  // why, for the log and, when unavailable, for the user
};

class PrivacyAuthenticator {
  public:
    virtual ~PrivacyAuthenticator() = default;
    // Returns at once; `done` runs once, on the main queue.
    virtual void authenticate(const std::string& reason, std::function<void(AuthenticationResult)> done) = 0;
};

}  // namespace kestovar::ui
