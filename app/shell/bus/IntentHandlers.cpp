/*
 * Answers each intent by fetching the started remote controller, translating the value through the
 * intent codes and reporting a response code. The controller is looked up before the arguments are
 * examined, so its absence outranks a bad value. Reads return a code together with a value, and
 * the value means something only when the code is success.
 */
#include "app/shell/bus/IntentHandlers.h"

namespace kestovar {

// Declined and refused both become failure, so an intent's caller cannot tell them apart; property
// writes on the bus answer them with different errors.
IntentResponseCode intentResponseCodeFor(const RemoteWriteResult& result) {
    switch (result.outcome) {
        case RemoteWriteResult::Outcome::accepted: return IntentResponseCode::success;
        case RemoteWriteResult::Outcome::declined:
        case RemoteWriteResult::Outcome::refused: return IntentResponseCode::failure;
        case RemoteWriteResult::Outcome::notStarted: return IntentResponseCode::failureRequiringAppLaunch;
    }
    return IntentResponseCode::failure;
}

IntentHandlers::IntentHandlers(std::weak_ptr<RemoteControlProtocol> remote) : remote_(std::move(remote)) {}

// The returned shared_ptr keeps the controller alive until the calling intent has finished with
// it.
std::shared_ptr<RemoteControlProtocol> IntentHandlers::readyRemote() const {
    auto remote = remote_.lock();
    if (!remote || !remote->started()) return nullptr;
    return remote;
}

IntentResponseCode IntentHandlers::setFilterState(std::int64_t state) {
    auto remote = readyRemote();
    if (!remote) return IntentResponseCode::failureRequiringAppLaunch;
    const auto intent = filterStateIntentFromRaw(state);
    // With a ready controller, 7 gives no intent and 0 gives `unknown`, which has no code; both
    // end in failure. 3 becomes offRemembered and goes on as that code.
    const auto code = intent ? filterStateCodeOf(*intent) : std::nullopt;
    if (!code) return IntentResponseCode::failure;
    return intentResponseCodeFor(remote->setFilterStatus(*code));
}

IntentAnswer<FilterStateIntent> IntentHandlers::getFilterState() {
    auto remote = readyRemote();
    // A filter program gone for good filters nothing, whatever the activation says: no state to tell.
    if (!remote || remote->filterGone()) return {IntentResponseCode::failureRequiringAppLaunch, FilterStateIntent::unknown};
    // A status code outside the table is still a success, with `unknown` as its value.
    return {IntentResponseCode::success, filterStateIntentOf(remote->filterStatus())};
}

IntentResponseCode IntentHandlers::setProfileType(std::int64_t type) {
    auto remote = readyRemote();
    if (!remote) return IntentResponseCode::failureRequiringAppLaunch;
    // The range is narrower than for filter states: 4 fails here but is onRemembered there.
    const auto intent = profileTypeIntentFromRaw(type);
    const auto code = intent ? profileTypeCodeOf(*intent) : std::nullopt;
    if (!code) return IntentResponseCode::failure;
    return intentResponseCodeFor(remote->setProfileType(*code));
}

IntentAnswer<ProfileTypeIntent> IntentHandlers::getProfileType() {
    auto remote = readyRemote();
    // Unlike getFilterState, this does not ask filterGone(), so the profile type is still told
    // once the filter program is gone.
    if (!remote) return {IntentResponseCode::failureRequiringAppLaunch, ProfileTypeIntent::unknown};
    return {IntentResponseCode::success, profileTypeIntentOf(remote->profileType())};
}

IntentAnswer<std::vector<std::string>> IntentHandlers::availableProfiles() {
    auto remote = readyRemote();
    if (!remote) return {IntentResponseCode::failureRequiringAppLaunch, {}};
    return {IntentResponseCode::success, remote->availableProfiles()};
}

IntentResponseCode IntentHandlers::setProfile(const std::string& name) {
    auto remote = readyRemote();
    if (!remote) return IntentResponseCode::failureRequiringAppLaunch;
    // Tested after the controller, so an empty name answers failureRequiringAppLaunch while none
    // is ready.
    if (name.empty()) return IntentResponseCode::failure;
    return intentResponseCodeFor(remote->setProfile(name));
}

IntentAnswer<std::string> IntentHandlers::getProfile() {
    auto remote = readyRemote();
    // The empty string only fills the slot; the code is what marks the failure.
    if (!remote) return {IntentResponseCode::failureRequiringAppLaunch, {}};
    return {IntentResponseCode::success, remote->profile()};
}

}  // namespace kestovar
