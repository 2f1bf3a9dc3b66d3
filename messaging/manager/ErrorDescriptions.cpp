/*
 * Turns activation statuses and error codes into text by position in fixed tables. Statuses count
 * from zero and index their table directly, while both error tables start at code 1 and are read
 * at code - 1. Each lookup checks the range first and has a fallback, so an unexpected value still
 * gives printable text. Only the status table is also searched backwards, from name to value.
 */
#include <array>

#include "messaging/manager/NetworkExtensionManager.h"
#include "platform/bundle/Localized.h"

namespace kestovar {
namespace {

// Position equals the enum's numeric value, for example activated = 7 is the eighth name. A status
// added or moved in the enum needs the same change here, or both conversions give wrong answers.
constexpr std::array<std::string_view, 13> kActivationStatusNames = {
    "undefined",          "inactive",          "activationRequestSent", "awaitingUserApproval",
    "activationFailure",  "activationError",   "activationNeedsReboot", "activated",
    "deactivationRequestSent", "deactivationFailure", "deactivationError", "deactivationNeedsReboot",
    "deactivated"};

// Code 1 is the first entry, so code 3 reads index 2, "Configuration stale".
constexpr std::array<std::string_view, 6> kFilterManagerErrors = {
    "Configuration invalid",           "Configuration disabled",        "Configuration stale",
    "Configuration cannot be removed", "Configuration permission denied", "Configuration internal error"};

// The two texts differ for codes 1 and 5 and are equal for the rest, so one can't stand in for the
// other.
struct SystemExtensionErrorTexts {
    std::string_view description;
    std::string_view localizationKey;
};

constexpr std::array<SystemExtensionErrorTexts, 12> kSystemExtensionErrors = {{
    {"Unknown", "Unknown SystemExtension error"},
    {"Missing entitlement", "Missing entitlement"},
    {"Unsupported parent bundle location", "Unsupported parent bundle location"},
    {"Extension not found", "Extension not found"},
    {"Extension missing identifier", "Extension identifier missing"},
    {"Duplicate extension identifier", "Duplicate extension identifier"},
    {"Unknown extension category", "Unknown extension category"},
    {"Code signature invalid", "Code signature invalid"},
    {"Validation failed", "Validation failed"},
    {"Forbidden by system policy", "Forbidden by system policy"},
    {"Request canceled", "Request canceled"},
    {"Request superseded", "Request superseded"},
}};

}  // namespace

std::string_view activationStatusText(NetworkExtensionManager::ActivationStatus status) {
    // A negative value turns into a very large index here and fails the range check like one that
    // is too big.
    const auto index = static_cast<std::size_t>(status);
    return index < kActivationStatusNames.size() ? kActivationStatusNames[index] : std::string_view("unknown");
}

std::optional<NetworkExtensionManager::ActivationStatus> activationStatusFromText(std::string_view text) {
    for (std::size_t i = 0; i < kActivationStatusNames.size(); ++i) {
        // Exact, case-sensitive match. The fallback text "unknown" is not in the table, so it does
        // not convert back.
        if (kActivationStatusNames[i] == text) return static_cast<NetworkExtensionManager::ActivationStatus>(i);
    }
    return std::nullopt;
}

std::string_view filterManagerErrorDescription(int code) {
    // The range is tested before the subtraction: 0 and 7 both give "Unknown error", 6 reads the
    // last entry.
    if (code >= 1 && code <= static_cast<int>(kFilterManagerErrors.size())) return kFilterManagerErrors[code - 1];
    return "Unknown error";
}

std::string systemExtensionErrorDescription(int code) {
    if (code >= 1 && code <= static_cast<int>(kSystemExtensionErrors.size()))
        return std::string(kSystemExtensionErrors[code - 1].description);
    // Keeps the number visible for codes outside the table, for example "System extension error
    // code 13".
    return "System extension error code " + std::to_string(code);
}

std::string systemExtensionErrorLocalizedDescription(int code) {
    if (code >= 1 && code <= static_cast<int>(kSystemExtensionErrors.size()))
        return localized(kSystemExtensionErrors[code - 1].localizationKey, "System extension installation error");
    // Codes without an entry have no localization key, so they get the plain numbered text.
    return systemExtensionErrorDescription(code);
}

}  // namespace kestovar
