/*
 * Turns what GNOME and Plasma say about animations into one kind of answer: true when they are
 * off, false when they run, absent when the input cannot be read. One parser takes GNOME's D-Bus
 * value, another Plasma's factor as a value or as text, and the kdeglobals scanner hands the
 * factor it finds to the text one. GSettings is asked by running its program and reading one line.
 * Nothing is kept between calls, so the caller holds the last state and decides what an absent
 * answer means.
 */
#include "app/ui/frame/access/DesktopMotion.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

extern char** environ;

namespace kestovar::ui {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

// The sense is inverted: enable-animations true, or any number but 0, gives false. Text has to
// match exactly, so "True" gives no answer.
std::optional<bool> gnomeAnimationsOff(const dbus::Value& value) {
    if (auto on = value.toBool()) return !*on;
    if (auto number = value.toInt64()) return *number == 0;
    if (const std::string* text = value.text()) {
        if (*text == "true") return false;
        if (*text == "false") return true;
    }
    return std::nullopt;
}

// The whole trimmed text must be one finite number from 0 up: " 0.0 " gives true, "0.5" false, and
// "0x", "-1", "inf" or an empty text no answer.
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
            // The whole line is compared, so a nested group such as "[KDE][Other]" ends the group
            // instead of continuing it.
            inGroup = line == "[KDE]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // "Key[$i]" is a locked entry: the same key.
        std::string_view key = trimmed(line.substr(0, equals));
        if (const auto flags = key.find('['); flags != std::string_view::npos) key = key.substr(0, flags);
        // With "AnimationDurationFactor[$i]=0" the key has been cut to the bare name here, and the
        // text after "=" gives true.
        if (key != kPlasmaAnimationFactorKey) continue;
        // The last one in the file holds, as KConfig reads it.
        found = plasmaFactorIsZero(line.substr(equals + 1));
    }
    return found;
}

std::optional<bool> gsettingsAnimationsOff() {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output does not inherit close-on-exec, so the program keeps it while
    // both original pipe ends close when it starts.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "gsettings", verb = "get", schema(kGnomeInterfaceNamespace), key(kGnomeAnimationsKey);
    char* argv[] = {program.data(), verb.data(), schema.data(), key.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        ssize_t n;
        // A few bytes are expected; more is not GSettings' answer.
        while (output.size() < 4096 && ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // From here a child exists and must be waited for, or it would stay a zombie. The read end is
    // already closed, so a child with more to write cannot block on a full pipe and hold up the
    // wait.
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    const std::string_view answer = trimmed(std::string_view(output).substr(0, output.find('\n')));
    if (answer == "true") return false;
    if (answer == "false") return true;
    return std::nullopt;
}

// A path may name a directory above the key: prefix "/org/gnome/desktop/" with path "interface/"
// joins to a beginning of the key and counts. With no paths the prefix alone is tested the same
// way.
bool dconfChangeTouchesAnimations(const std::string& prefix, const std::vector<std::string>& paths) {
    const std::string key = "/org/gnome/desktop/interface/enable-animations";
    if (paths.empty()) return key.rfind(prefix, 0) == 0;
    for (const auto& path : paths)
        if (key.rfind(prefix + path, 0) == 0) return true;
    return false;
}

std::filesystem::path kdeglobalsPath() {
    // A relative value is passed over like an unset one, so the result never depends on the
    // working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "kdeglobals";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "kdeglobals";
    return {};
}

}  // namespace kestovar::ui
