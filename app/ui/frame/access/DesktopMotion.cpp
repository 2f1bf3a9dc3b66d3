#include "app/ui/frame/access/DesktopMotion.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kestovar::ui {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<bool> gnomeAnimationsOff(const dbus::Value& value) {
    if (auto on = value.toBool()) return !*on;
    if (auto number = value.toInt64()) return *number == 0;
    if (const std::string* text = value.text()) {
        if (*text == "true") return false;
        if (*text == "false") return true;
    }
    return std::nullopt;
}

std::optional<bool> plasmaFactorIsZero(std::string_view text) {
    const std::string number(trimmed(text));
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    const double factor = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(factor) || factor < 0) return std::nullopt;
    return factor == 0.0;
}

std::optional<bool> plasmaFactorIsZero(const dbus::Value& value) {
    if (auto number = value.toDouble()) return std::isfinite(*number) && *number >= 0 ? std::optional(*number == 0.0)
                                                                                       : std::nullopt;
    if (auto number = value.toInt64()) return *number == 0;
    if (const std::string* text = value.text()) return plasmaFactorIsZero(*text);
    return std::nullopt;
}

std::optional<bool> plasmaAnimationsOffInGlobals(std::string_view kdeglobals) {
    bool inGroup = false;
    std::optional<bool> found;
    while (!kdeglobals.empty()) {
        const auto end = kdeglobals.find('\n');
        const std::string_view line = trimmed(kdeglobals.substr(0, end));
        kdeglobals = end == std::string_view::npos ? std::string_view() : kdeglobals.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inGroup = line == "[KDE]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // "Key[$i]" is a locked entry: the same key.
        std::string_view key = trimmed(line.substr(0, equals));
        if (const auto flags = key.find('['); flags != std::string_view::npos) key = key.substr(0, flags);
        if (key != kPlasmaAnimationFactorKey) continue;
        // The last one in the file holds, as KConfig reads it.
        found = plasmaFactorIsZero(line.substr(equals + 1));
    }
    return found;
}

std::filesystem::path kdeglobalsPath() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "kdeglobals";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "kdeglobals";
    return {};
}

}  // namespace kestovar::ui
