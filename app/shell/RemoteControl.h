#pragma once
// The one interface for control from outside the user interface (scripting,
// intents): the global filter, the profile-switching type, the selectable
// profiles and the current profile, as four-character codes and names. An
// outside request has exactly the effect of the matching control: it becomes a
// user activation request on the UI status model, or a write of "ProfileType".
// A request that the current state would only keep waiting is declined instead,
// so that the caller is told the truth. Names from callers are logged escaped and cut.
//
// Runs on the main queue. Before the application controller has started there
// is no UI status model: reads answer the fallbacks ("off ", "none" for an
// unreadable type, empty list, empty name) and writes answer not started.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/ShellPorts.h"
#include "platform/log/Log.h"

namespace kestovar {

constexpr std::uint32_t fourCharCode(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}
std::string fourCharText(std::uint32_t code);

namespace FilterStateCode {
inline constexpr std::uint32_t on = fourCharCode("on  ");
inline constexpr std::uint32_t off = fourCharCode("off ");
inline constexpr std::uint32_t onRemembered = fourCharCode("onr ");
inline constexpr std::uint32_t offRemembered = fourCharCode("offr");
}  // namespace FilterStateCode

namespace ProfileTypeCode {
inline constexpr std::uint32_t none = fourCharCode("none");
inline constexpr std::uint32_t automatic = fourCharCode("auto");
inline constexpr std::uint32_t manual = fourCharCode("manu");
}  // namespace ProfileTypeCode

// What became of a write, for the caller to answer with: accepted (the request
// went out; it may still change nothing, as the matching control may not),
// declined (a sound request that the current state does not allow: switching
// is not manual, no selectable profile has that name, "AlwaysOn" keeps
// filtering on, a scheduled period holds filtering where it is), refused (an
// unknown code) or not started (no UI status model yet).
struct RemoteWriteResult {
    enum class Outcome { accepted, declined, refused, notStarted };
    Outcome outcome = Outcome::accepted;
    std::string reason;

    bool accepted() const { return outcome == Outcome::accepted; }
    static RemoteWriteResult declined(std::string why) { return {Outcome::declined, std::move(why)}; }
    static RemoteWriteResult refused(std::string why) { return {Outcome::refused, std::move(why)}; }
    static RemoteWriteResult notStarted() { return {Outcome::notStarted, "Kestovar has not finished starting"}; }
    // Nothing filters until Kestovar starts its filter program again: a caller is sent to it, as before the start.
    static RemoteWriteResult filterGone() {
        return {Outcome::notStarted, "the filter program has stopped: Kestovar must be restarted"};
    }
};

// The interface that scripting and intents hold (weakly: a call after the
// implementer is gone gets the callers' own answer).
class RemoteControlProtocol {
public:
    virtual ~RemoteControlProtocol() = default;
    // False until the application controller has started (during onboarding):
    // reads then give fallbacks that say nothing of the real state.
    virtual bool started() const = 0;
    // True once the filter program is gone for good (the connection to it was given
    // up): nothing filters then, whatever the activation decided.
    virtual bool filterGone() const = 0;
    virtual std::uint32_t filterStatus() const = 0;
    virtual RemoteWriteResult setFilterStatus(std::uint32_t code) = 0;
    virtual std::uint32_t profileType() const = 0;
    virtual RemoteWriteResult setProfileType(std::uint32_t code) = 0;
    virtual std::vector<std::string> availableProfiles() const = 0;
    virtual std::string profile() const = 0;
    virtual RemoteWriteResult setProfile(const std::string& name) = 0;
};

class RemoteControl final : public RemoteControlProtocol {
public:
    // `uiStatusModel` answers the UI status model once it exists (nullptr before);
    // `filterConnection` the connection monitor's state (none: never gone).
    explicit RemoteControl(std::function<std::shared_ptr<ShellUiStatus>()> uiStatusModel,
                           std::function<NEConnectionMonitor::State()> filterConnection = {});

    bool started() const override { return uiStatusModel_() != nullptr; }
    bool filterGone() const override;
    std::uint32_t filterStatus() const override;
    RemoteWriteResult setFilterStatus(std::uint32_t code) override;
    std::uint32_t profileType() const override;
    RemoteWriteResult setProfileType(std::uint32_t code) override;
    std::vector<std::string> availableProfiles() const override;
    std::string profile() const override;
    RemoteWriteResult setProfile(const std::string& name) override;

private:
    // Whether a filter program filters now, as far as the connection tells.
    bool filtering() const;

    std::function<std::shared_ptr<ShellUiStatus>()> uiStatusModel_;
    std::function<NEConnectionMonitor::State()> filterConnection_;
    Logger log_{"AppController"};
    Logger uiLog_{"UIStatusModel"};
};

}  // namespace kestovar
