#pragma once
// The parts of the freedesktop desktop-entry format that an autostart entry
// needs: escaping of string values, quoting of Exec arguments (so that the
// launching session runs exactly the program named, never through a shell),
// and reading the keys of one group back.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

// UTF-8 without control characters: text that any desktop-entry value can hold.
bool isValidDesktopText(const std::string& text);

// A string value with '\\', newline, tab, carriage return escaped.
std::string escapeDesktopString(const std::string& value);
// The inverse; unknown escapes are kept as they are.
std::string unescapeDesktopString(const std::string& value);

// The Exec value (already string-escaped, ready to write after "Exec=") that
// runs argv[0] with the other arguments as given. Nothing when an argument
// cannot be represented: not UTF-8, or holding a control character.
std::optional<std::string> desktopExecValue(const std::vector<std::string>& argv);
// The arguments of an Exec value as written in a file; nothing when its
// quoting is broken. Field codes other than "%%" are kept as they are.
std::optional<std::vector<std::string>> parseDesktopExecValue(const std::string& value);

// The keys of one group ("Desktop Entry") of a desktop-entry text, values
// unescaped. Localized keys ("Name[de]") are kept under their full name.
std::map<std::string, std::string> readDesktopEntryGroup(const std::string& text,
                                                         const std::string& group = "Desktop Entry");

}  // namespace kestovar
