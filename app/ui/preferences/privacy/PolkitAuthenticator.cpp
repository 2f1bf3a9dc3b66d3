#include "app/ui/preferences/privacy/PolkitAuthenticator.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar::ui {

namespace {

const Logger& polkitLog() {
    static const Logger log("Local Authentication");
    return log;
}

// The prompt waits for the user: give them time.
constexpr std::chrono::milliseconds kPolkitPromptTimeout{std::chrono::minutes(5)};

// Field 22 of /proc/self/stat, the start time in clock ticks since boot, as polkit reads it.
std::optional<std::uint64_t> ownStartTime() {
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields 3 to 21 come first.
    for (int index = 3; index <= 21; ++index)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

}  // namespace

PolkitAuthenticator::PolkitAuthenticator(std::shared_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {}

std::optional<dbus::Value> PolkitAuthenticator::processSubject() {
    const auto start = ownStartTime();
    if (!start) return std::nullopt;
    return dbus::Value::structure(
        {dbus::Value::string("unix-process"),
         dbus::Value::dict({{"pid", dbus::Value::uint32(static_cast<std::uint32_t>(::getpid()))},
                            {"start-time", dbus::Value::uint64(*start)}})});
}

AuthenticationResult PolkitAuthenticator::interpret(const dbus::Reply& reply) {
    using Outcome = AuthenticationResult::Outcome;
    if (reply.error) {
        // "No authentication agent found." and an absent authority both end here.
        return {Outcome::unavailable,
                reply.error->message.empty() ? reply.error->name : reply.error->message};
    }
    const dbus::Value* result = reply.arguments.empty() ? nullptr : &reply.arguments.front();
    const auto* fields = result ? result->items() : nullptr;
    if (!fields || fields->size() < 2 || !(*fields)[0].toBool() || !(*fields)[1].toBool())
        return {Outcome::unavailable, "The authority gave an answer of an unknown shape"};
    if (*(*fields)[0].toBool()) return {Outcome::authorized, {}};
    const bool dismissed = fields->size() > 2 && (*fields)[2].find("polkit.dismissed") != nullptr;
    // Still a challenge although interaction was allowed: nobody could ask the user.
    if (*(*fields)[1].toBool() && !dismissed)
        return {Outcome::unavailable, "No authentication agent answered"};
    return {Outcome::denied, dismissed ? "Dismissed by the user" : "Not authorized"};
}

void PolkitAuthenticator::authenticate(const std::string& reason,
                                       std::function<void(AuthenticationResult)> done) {
    using Outcome = AuthenticationResult::Outcome;
    struct Answer {
        std::function<void(AuthenticationResult)> done;
        void operator()(AuthenticationResult result) const {
            DispatchQueue::main()->async([done = done, result = std::move(result)] { done(result); });
        }
    } answer{std::move(done)};
    auto bus = bus_;
    if (!bus) {
        std::string error;
        bus = dbus::Connection::system(&error);
        if (!bus) {
            answer({Outcome::unavailable, "The system bus cannot be reached: " + error});
            return;
        }
    }
    auto subject = processSubject();
    if (!subject) {
        answer({Outcome::unavailable, "This process's start time cannot be read"});
        return;
    }
    // The prompt's text is the action's message in its policy file: polkit takes
    // details (a message of the caller's) only from privileged callers.
    polkitLog().info("Asking polkit for {} to {}", actionId, reason);
    dbus::MethodCall call{authority,
                          authorityPath,
                          authorityInterface,
                          "CheckAuthorization",
                          {*subject, dbus::Value::string(actionId), dbus::Value::list({}, "{ss}"),
                           dbus::Value::uint32(allowUserInteraction), dbus::Value::string("")}};
    // The reply comes to the main queue; the handler keeps a connection made
    // for this call open until then.
    bus->callAsync(
        call, [done = answer.done, bus](const dbus::Reply& reply) { done(interpret(reply)); },
        DispatchQueue::main(), kPolkitPromptTimeout);
}

}  // namespace kestovar::ui
