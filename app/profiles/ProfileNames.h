#pragma once
// The reserved names of the profile tree and how they are shown.
#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

inline constexpr const char* noProfileName = "___KVNoProfile";
inline constexpr const char* autoProfilesName = "___KVAutoProfiles";
inline constexpr const char* manualProfilesName = "___KVManualProfiles";

// "Default", through the translator.
std::string localizedDefaultProfileName();
// The shown text of a reserved name; none for any other name.
std::optional<std::string> localizedReservedName(const std::string& name);
// Reserved item names, and any name that would be shown as the default profile's.
bool isReservedProfileName(const std::string& name);

// A typed name without the blanks around it (spaces of any kind, tabs, line breaks, invisible spaces).
std::string trimmedProfileName(std::string_view name);
// Whether a name the user types reads as a reserved one: the default profile's name in any
// letter case or spacing ("default ", " DEFAULT", "De fault"), or the tree's own prefix.
bool readsAsReservedProfileName(std::string_view name);

}  // namespace kestovar
