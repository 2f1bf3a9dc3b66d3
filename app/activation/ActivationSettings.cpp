/*
 * Reads, writes and observes the stored settings that the activation logic depends on. Single
 * values go straight through their typed keys, while the per-network choices share one dictionary
 * that is read, changed and written back whole. No values are cached here, so each call reads the
 * store again.
 */
#include "app/activation/ActivationSettings.h"

#include "platform/log/Log.h"
#include "shared/settings/Keys.h"

namespace kestovar {

namespace {

UserDefaults& standard() { return userDefaults(DefaultsStore::standard); }

}  // namespace

bool ActivationSettings::alwaysOn() const { return keys::alwaysOn().read(); }

bool ActivationSettings::scheduledActivationEnabled() const { return keys::enableScheduledActivation().read(); }

// Handed out as a raw number; the controller turns it back into a type and treats an unknown one
// as none.
int ActivationSettings::profileSwitchingType() const { return static_cast<int>(keys::profileType().read()); }

std::optional<std::int64_t> ActivationSettings::manualProfileId() const { return keys::manualProfileId().read(); }

void ActivationSettings::setManualProfileId(std::int64_t id) const { keys::manualProfileId().write(id); }

bool ActivationSettings::filterUsedOnce() const { return keys::filterUsedOnce().read(); }

void ActivationSettings::setFilterUsedOnce() const { keys::filterUsedOnce().write(true); }

std::optional<bool> ActivationSettings::activationOverride(const std::string& key) const {
    const auto overrides = standard().object(keys::kActivationOverrides);
    if (!overrides) return std::nullopt;
    const PlistValue* entry = overrides->find(key);
    // No result means no choice was stored, which callers must keep apart from a stored false.
    return entry ? entry->boolValue() : std::nullopt;
}

bool ActivationSettings::removeActivationOverride(const std::string& key) const {
    auto overrides = standard().dictionaryValue(keys::kActivationOverrides);
    // Returns before writing when there is nothing to erase, so the store isn't touched
    // needlessly.
    if (!overrides || overrides->erase(key) == 0) return false;
    standard().set(keys::kActivationOverrides, std::move(*overrides));
    return true;
}

void ActivationSettings::saveActivationOverride(const std::string& key, bool value) const {
    auto overrides = standard().dictionaryValue(keys::kActivationOverrides);
    if (!overrides) {
        // dictionaryValue is empty both for an absent entry and for one of another kind; this
        // second read tells them apart so that only a real replacement is logged.
        if (auto other = standard().object(keys::kActivationOverrides))
            plainLog("Replacing activation overrides of an unexpected kind: " + other->description());
        overrides.emplace();
    }
    (*overrides)[key] = value;
    standard().set(keys::kActivationOverrides, std::move(*overrides));
}

DefaultsObservation ActivationSettings::observeAlwaysOn(std::function<void(bool)> callback) const {
    return keys::alwaysOn().observe(std::move(callback));
}

DefaultsObservation ActivationSettings::observeScheduledActivation(std::function<void(bool)> callback) const {
    return keys::enableScheduledActivation().observe(std::move(callback));
}

DefaultsObservation ActivationSettings::observeProfileSwitchingType(std::function<void(int)> callback) const {
    return keys::profileType().observe(
        [callback = std::move(callback)](const ProfileType& type) { callback(static_cast<int>(type)); });
}

}  // namespace kestovar
