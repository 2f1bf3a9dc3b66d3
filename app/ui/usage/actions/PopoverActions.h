#pragma once
// What the popover's menus and rows ask of the application beyond the status
// model: its windows, its help, the browser and its own quit path. Each may be
// empty (tests, a demo): the entry then does nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestovar::ui {

struct PopoverActions {
    // Opens the preferences window, or brings it to the front unchanged when it is open. A
    // closed window opens on `pane` (none: the one shown last) with `profileId` selected.
    std::function<void(std::optional<std::string> pane, std::optional<std::int64_t> profileId)> showPreferences;
    // Shows the About window; a second call brings the same window to the front.
    std::function<void()> showAbout;
    std::function<void()> showHelp;
    // Opens an https address in the user's browser.
    std::function<void(const std::string& url)> openUrl;
    std::function<void()> quit;
};

}  // namespace kestovar::ui
