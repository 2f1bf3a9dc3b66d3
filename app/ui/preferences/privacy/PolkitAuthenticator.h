#pragma once
// The system's authentication prompt through polkit: CheckAuthorization of the
// authority on the system bus for our own action, for this very process, with
// the user's interaction allowed (the desktop's agent asks for the password).
#include <memory>
#include <string>

#include "app/ui/preferences/privacy/PrivacyAuthenticator.h"
#include "platform/dbus/Connection.h"
#include "platform/dbus/Value.h"

namespace kestovar::ui {

class PolkitAuthenticator final : public PrivacyAuthenticator {
  public:
    static constexpr const char* actionId = "local.kestovar.Kestovar.unlock-privacy";
    static constexpr const char* authority = "org.freedesktop.PolicyKit1";
    static constexpr const char* authorityPath = "/org/freedesktop/PolicyKit1/Authority";
    static constexpr const char* authorityInterface = "org.freedesktop.PolicyKit1.Authority";
    static constexpr std::uint32_t allowUserInteraction = 1;

    // Connects to the system bus for each request (the bus or the authority may
    // have restarted since the last one); a given connection is used instead.
    explicit PolkitAuthenticator(std::shared_ptr<dbus::Connection> bus = nullptr);

    void authenticate(const std::string& reason, std::function<void(AuthenticationResult)> done) override;

    // ("unix-process", {pid, start-time}) of this process; absent when /proc cannot tell its start time.
    static std::optional<dbus::Value> processSubject();
    // The answer (bba{ss}) or error of CheckAuthorization as an outcome.
    static AuthenticationResult interpret(const dbus::Reply& reply);

  private:
    std::shared_ptr<dbus::Connection> bus_;
};

}  // namespace kestovar::ui
