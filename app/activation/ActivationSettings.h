#pragma once
// The settings the activation controller reads and writes. Kept apart from
// the typed keys' header, whose stored enumerations would meet the profile
// types in the controller: what crosses here are plain values.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/defaults/UserDefaults.h"

namespace kestovar {

class ActivationSettings {
public:
    bool alwaysOn() const;
    bool scheduledActivationEnabled() const;
    // "ProfileType" as stored: 0 none, 1 automatic, 2 manual.
    int profileSwitchingType() const;
    std::optional<std::int64_t> manualProfileId() const;
    void setManualProfileId(std::int64_t id) const;
    bool filterUsedOnce() const;
    void setFilterUsedOnce() const;

    // "ActivationOverrides": per-network on/off choices keyed by the network's
    // hash string. An entry that is not a Bool, or a setting that is not a
    // dictionary, reads as no choice.
    std::optional<bool> activationOverride(const std::string& key) const;
    // Answers whether an entry was there. Other entries stay as they are.
    bool removeActivationOverride(const std::string& key) const;
    // Other entries stay as they are, whatever their kind; a setting that is
    // not a dictionary is replaced by one.
    void saveActivationOverride(const std::string& key, bool value) const;

    // Each delivers the current value at once, then every change, on the
    // thread that wrote it.
    DefaultsObservation observeAlwaysOn(std::function<void(bool)> callback) const;
    DefaultsObservation observeScheduledActivation(std::function<void(bool)> callback) const;
    DefaultsObservation observeProfileSwitchingType(std::function<void(int)> callback) const;
};

}  // namespace kestovar
