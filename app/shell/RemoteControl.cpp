/*
 * Answers outside reads from the UI status model and the stored settings, and turns outside writes
 * into a user activation request or a settings write. Each write runs its checks in a fixed order
 * and returns at the first one that decides, so the result names the first obstacle. The model is
 * fetched anew on each call through the function given at construction, because it may not exist
 * yet. The filter's reported state joins the model's activation status with the connection
 * monitor's state.
 */
#include "app/shell/RemoteControl.h"

#include "platform/log/OutsideText.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace {

// The null answer doubles as the validity test in setFilterStatus, so a new code is refused until
// it has a text here.
const char* filterStateLogText(std::uint32_t code) {
    switch (code) {
        case FilterStateCode::on: return "On";
        case FilterStateCode::off: return "Off";
        case FilterStateCode::onRemembered: return "On (remembered)";
        case FilterStateCode::offRemembered: return "Off (remembered)";
    }
    return nullptr;
}

// An empty result marks an unknown code, which differs from the known code "none".
std::optional<ProfileType> profileTypeOf(std::uint32_t code) {
    switch (code) {
        case ProfileTypeCode::none: return ProfileType::none;
        case ProfileTypeCode::automatic: return ProfileType::automatic;
        case ProfileTypeCode::manual: return ProfileType::manual;
    }
    return std::nullopt;
}

}  // namespace

std::string fourCharText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text;
}

RemoteControl::RemoteControl(std::function<std::shared_ptr<ShellUiStatus>()> uiStatusModel,
                             std::function<NEConnectionMonitor::State()> filterConnection)
    : uiStatusModel_(std::move(uiStatusModel)), filterConnection_(std::move(filterConnection)) {}

bool RemoteControl::filterGone() const {
    // The monitor reports a connection it gave up on as invalidated; only a restart of Kestovar mends it.
    return filterConnection_ && filterConnection_() == NEConnectionMonitor::State::invalidated;
}

bool RemoteControl::filtering() const {
    // Without a monitor function the answer rests on the activation status alone.
    if (!filterConnection_) return true;
    switch (filterConnection_()) {
        // Lost (being started again, or for good) or switched off from outside: no program filters.
        case NEConnectionMonitor::State::stopped:
        case NEConnectionMonitor::State::interrupted:
        case NEConnectionMonitor::State::invalidated: return false;
        // A state that is merely not settled yet still counts as filtering; only a known loss or
        // stop reads as off.
        case NEConnectionMonitor::State::indeterminate:
        case NEConnectionMonitor::State::idle:
        case NEConnectionMonitor::State::running: return true;
    }
    // Reached only with a value outside the enumerators.
    return false;
}

std::uint32_t RemoteControl::filterStatus() const {
    auto ui = uiStatusModel_();
    // All three must hold: with globalFilter true and the connection interrupted, the answer is
    // still "off ". The remembered codes are for writing only, so after "onr " a caller reads back
    // "on  ".
    return ui && filtering() && ui->activationStatus().globalFilter ? FilterStateCode::on : FilterStateCode::off;
}

// The order of checks is code, start, filter program, "AlwaysOn", scheduled period. An unknown
// code is therefore refused even before the start, and "AlwaysOn" settles the request before any
// period is looked at.
RemoteWriteResult RemoteControl::setFilterStatus(std::uint32_t code) {
    const char* text = filterStateLogText(code);
    if (!text) {
        log_.error("Unknown filter state code '{}' (0x{:08X}), external request refused", fourCharText(code), code);
        return RemoteWriteResult::refused("unknown filter state code");
    }
    auto ui = uiStatusModel_();
    if (!ui) return RemoteWriteResult::notStarted();
    // Whatever the activation would say, nothing would filter: the caller hears so.
    if (filterGone()) {
        log_.error("The filter program has stopped, external request {} cannot be carried out", text);
        return RemoteWriteResult::filterGone();
    }
    const bool on = code == FilterStateCode::on || code == FilterStateCode::onRemembered;
    // The switch is disabled while "AlwaysOn" holds; a request sent anyway would
    // wait in the activation controller and act once the setting is cleared.
    if (keys::alwaysOn().read()) {
        // Both off codes are declined here, remembered or not; both on codes count as accepted
        // though no request is sent.
        if (!on) {
            log_.error("Filtering is always on, external request {} declined", text);
            return RemoteWriteResult::declined("filtering is always on");
        }
        log_.info("Filtering is always on, external request {} needs nothing", text);
        return {};
    }
    // A request that is not remembered gives way to an active scheduled period
    // and would wait, unseen, until the period ends: the caller hears no instead.
    // A remembered one suspends the period, as the switch in the popover does.
    const ActivationStatus status = ui->activationStatus();
    const bool remembered = code == FilterStateCode::onRemembered || code == FilterStateCode::offRemembered;
    // Example with a period that holds filtering on: "off " is declined, "on  " is accepted
    // without a request, and "offr" skips this block and is sent.
    if (!remembered && status.schedulerStatus == SchedulerStatus::active) {
        if (status.globalFilter != on) {
            log_.error("A scheduled period holds filtering {}, external request {} declined",
                       status.globalFilter ? "on" : "off", text);
            return RemoteWriteResult::declined(status.globalFilter ? "a scheduled period keeps filtering on"
                                                                   : "a scheduled period keeps filtering off");
        }
        // The two states are equal here, so `on` also names what the period holds.
        log_.info("A scheduled period holds filtering {}, external request {} needs nothing", on ? "on" : "off",
                  text);
        return {};
    }
    uiLog_.info("External control master switch request: {}", text);
    // Only one of the two filter fields is filled in, and the volatile one serves the codes that
    // are not remembered.
    UserActivationRequest request;
    if (code == FilterStateCode::on || code == FilterStateCode::off)
        request.globalFilterVolatile = on;
    else
        request.globalFilter = on;
    ui->sendUserActivationRequest(request);
    return {};
}

std::uint32_t RemoteControl::profileType() const {
    switch (keys::profileType().read()) {
        case ProfileType::automatic: return ProfileTypeCode::automatic;
        case ProfileType::manual: return ProfileTypeCode::manual;
        // Leaves the switch for the shared return below, which also answers for a stored value
        // outside the enumerators.
        case ProfileType::none: break;
    }
    return ProfileTypeCode::none;
}

RemoteWriteResult RemoteControl::setProfileType(std::uint32_t code) {
    const auto type = profileTypeOf(code);
    if (!type) {
        log_.error("Unknown profile type code '{}' (0x{:08X}), external request refused", fourCharText(code), code);
        return RemoteWriteResult::refused("unknown profile type code");
    }
    // The model is only tested for existence, as the sign that the controller has started; the
    // type itself goes to the settings.
    if (!uiStatusModel_()) return RemoteWriteResult::notStarted();
    keys::profileType().write(*type);
    return {};
}

// Keeps the model's order and any duplicate names, of which setProfile can reach only the first.
std::vector<std::string> RemoteControl::availableProfiles() const {
    std::vector<std::string> names;
    if (auto ui = uiStatusModel_())
        for (const auto& profile : ui->selectableProfiles().selectableProfiles) names.push_back(profile.displayedName);
    return names;
}

std::string RemoteControl::profile() const {
    auto ui = uiStatusModel_();
    if (!ui) return {};
    // An empty name thus means either that there is no model yet or that the status carries no
    // profile name.
    return ui->activationStatus().localizedProfileName.value_or(std::string());
}

RemoteWriteResult RemoteControl::setProfile(const std::string& name) {
    auto ui = uiStatusModel_();
    if (!ui) return RemoteWriteResult::notStarted();
    // A caller has to set the type to "manu" before it can pick a profile by name.
    if (keys::profileType().read() != ProfileType::manual) {
        log_.error("Profile selection not in manual mode, external selection ignored");
        return RemoteWriteResult::declined("profile switching is not manual");
    }
    // While a scheduled period imposes its profile, a pick would wait unseen in the
    // activation controller and take effect by itself at the period's end.
    const ActivationStatus status = ui->activationStatus();
    // An active period that leaves the profile open does not stand in the way, so both conditions
    // are needed.
    if (status.schedulerStatus == SchedulerStatus::active && status.schedulerForcesProfile) {
        log_.error("A scheduled period chooses the profile, external selection declined");
        return RemoteWriteResult::declined("a scheduled period chooses the profile");
    }
    for (const auto& profile : ui->selectableProfiles().selectableProfiles) {
        // The name must match exactly, and the first match wins because the loop returns from it.
        if (profile.displayedName != name) continue;
        log_.info("Setting profile to {} id={}", outside(name), profile.profileId);
        uiLog_.info("Profile change request to id {}", profile.profileId);
        UserActivationRequest request;
        request.profileId = profile.profileId;
        ui->sendUserActivationRequest(request);
        return {};
    }
    log_.info("Cannot find profile Id for profile named {}", outside(name));
    return RemoteWriteResult::declined("no selectable profile has that name");
}

}  // namespace kestovar
