#pragma once
// The one interface for control from outside the user interface (scripting,
// intents): the global filter, the profile-switching type, the selectable
// profiles and the current profile, as four-character codes and names. An
// outside request has exactly the effect of the matching control: it becomes a
// user activation request on the UI status model, or a write of "ProfileType".
//
// Runs on the main queue. Before the application controller has started there
// is no UI status model: reads answer the fallbacks ("off ", "none" for an
// unreadable type, empty list, empty name) and writes are refused.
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

// What became of a write: accepted (it may still change nothing, as the
// matching control would) or refused with the reason, for the caller to return.
struct RemoteWriteResult {
    bool accepted = true;
    std::string refusal;
    static RemoteWriteResult refused(std::string why) { return {false, std::move(why)}; }
};

class RemoteControl {
public:
    // `uiStatusModel` answers the UI status model once it exists (nullptr before).
    explicit RemoteControl(std::function<std::shared_ptr<ShellUiStatus>()> uiStatusModel);

    std::uint32_t filterStatus() const;
    RemoteWriteResult setFilterStatus(std::uint32_t code);
    std::uint32_t profileType() const;
    RemoteWriteResult setProfileType(std::uint32_t code);
    std::vector<std::string> availableProfiles() const;
    std::string profile() const;
    RemoteWriteResult setProfile(const std::string& name);

private:
    std::function<std::shared_ptr<ShellUiStatus>()> uiStatusModel_;
    Logger log_{"AppController"};
    Logger uiLog_{"UIStatusModel"};
};

}  // namespace kestovar
