#pragma once
// Opens the application's help book at an anchor: the page
// <bundle>/Contents/Resources/<CFBundleHelpBookName>/index.html#<anchor> in
// the desktop's browser. A bundle without a book name has no help: nothing opens.
#include <functional>
#include <optional>
#include <string>

namespace kestovar {

class Bundle;

class Help {
public:
    // The anchors the preference panes pass.
    static constexpr const char* programmingPreferences = "ProgrammingPreferences";
    static constexpr const char* privacyPreferences = "PrivacyPreferences";
    static constexpr const char* notificationPreferences = "NotificationPreferences";
    static constexpr const char* profilesPreferences = "ProfilesPreferences";
    static constexpr const char* advancedPreferences = "AdvancedPreferences";

    // The page's address (a file URL with the anchor), none without a book name.
    static std::optional<std::string> helpURL(const Bundle& bundle, const std::string& anchor);
    static void openHelp(const std::string& anchor);
    // Opens in the main bundle through `open` (the desktop's browser when not given).
    static void openHelp(const std::string& anchor, const Bundle& bundle,
                         const std::function<void(const std::string& url)>& open);
};

}  // namespace kestovar
