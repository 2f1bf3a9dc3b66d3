/*
 * Finds where cgroup2 is mounted from the process's own mount table. Reading and parsing are
 * separate, so the parser works on any text; the first cgroup2 line wins, and no match or an
 * unopened file gives nothing.
 */
#include "platform/netext/kernel/CgroupMount.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestovar {
namespace {

// Mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // For example \040 gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal
        // digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> cgroup2MountIn(std::string_view mountinfo) {
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < parts.size() && parts[separator] != "-") ++separator;
        // The number of optional fields varies, so the type is found from the dash; lines with
        // nothing after it are skipped.
        if (separator + 1 >= parts.size() || parts.size() < 5) continue;
        // Unescaping waits until after the split, or a blank in the path would break the field in
        // two.
        if (parts[separator + 1] == "cgroup2") return std::filesystem::path(unescape(parts[4]));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> cgroup2Mount() {
    std::ifstream file("/proc/self/mountinfo");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return cgroup2MountIn(text.str());
}

}  // namespace kestovar
